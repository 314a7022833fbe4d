/*
 * Makes a self-signed P-256 certificate authority in memory with OpenSSL and signs server
 * certificates with it, returning them as PEM text. The constructor creates the CA key and
 * certificate once, and issuing then only reads them, with a new key for every server certificate.
 * Both paths start from newCertificate(), set the issuer, add extensions and sign last, because
 * the signature covers what was set before it. Results that go through check() throw
 * std::runtime_error on failure.
 */
#include "pkg/base/testing/throwaway_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace base::testing {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CertPtr = std::unique_ptr<X509, X509Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("throwaway CA: ") + what + " failed");
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The context gives OpenSSL both certificates: "hash" is computed from the subject's public key,
// and "keyid" is copied from the issuer's subject key identifier.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, so ext is still owned here and must be freed; -1 appends it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The result has no issuer, extensions or signature yet; the caller adds them.
CertPtr newCertificate(const std::string& commonName, EVP_PKEY* key) {
  static std::atomic<long> serial{1};
  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate allocation");
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  // The counter is shared by the whole process, so no two certificates made here carry the same
  // serial number.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

std::string certificateText(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The BIO owns the bytes behind data, so they are copied before it is freed.
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

std::string keyText(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher is given, so the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

bool isIpAddress(const std::string& name) {
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(name.c_str());
  ASN1_OCTET_STRING_free(address);
  // The freed pointer is only compared with null, which is what a2i_IPADDRESS gives for text that
  // is not an IP address.
  return address != nullptr;
}

}  // namespace

struct ThrowawayCa::Keys {
  KeyPtr key;
  CertPtr cert;
};

ThrowawayCa::ThrowawayCa() : keys_(std::make_unique<Keys>()) {
  keys_->key = newKey();
  keys_->cert = newCertificate("Fernhollow Throwaway Test CA", keys_->key.get());
  X509* cert = keys_->cert.get();
  // Subject and issuer are the same name, as a self-signed root needs.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must stay: the "keyid:always" extension of issued certificates reads this identifier and fails
  // without it.
  addExtension(cert, cert, NID_subject_key_identifier, "hash");
  check(X509_sign(cert, keys_->key.get(), EVP_sha256()) > 0, "CA signing");
  certificatePem_ = certificateText(cert);
}

ThrowawayCa::~ThrowawayCa() = default;

const std::string& ThrowawayCa::certificatePem() const { return certificatePem_; }

IssuedCertificate ThrowawayCa::issueServerCertificate(const std::vector<std::string>& names) const {
  KeyPtr key = newKey();
  CertPtr cert = newCertificate(names.empty() ? "server" : names.front(), key.get());
  X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
  std::string altNames;
  for (const std::string& name : names) {
    if (!altNames.empty()) altNames += ',';
    altNames += (isIpAddress(name) ? "IP:" : "DNS:") + name;
  }
  addExtension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
  addExtension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid:always");
  if (!altNames.empty()) addExtension(cert.get(), keys_->cert.get(), NID_subject_alt_name, altNames);
  check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "server certificate signing");
  return IssuedCertificate{certificateText(cert.get()), keyText(key.get())};
}

}  // namespace base::testing
