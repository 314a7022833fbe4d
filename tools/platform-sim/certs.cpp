/*
 * Issues X.509 certificates with OpenSSL and hands them to TLS connections by server name.
 * create() makes the self-signed CA and one shared leaf key; configure() then installs the
 * "localhost" leaf on a context and registers onServerName(), which asks leafFor() for the
 * client's name during each handshake that sends one. leafFor() signs a missing leaf with the CA
 * key and keeps it in leaves_, under mu_ because handshakes may run on several threads. The
 * context holds a plain pointer to the authority.
 */
#include "tools/platform-sim/certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "pkg/base/error.h"

namespace platformsim {
namespace {

constexpr long kValiditySeconds = 10L * 24 * 3600;

// Values use OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context names both
// certificates because "hash" is computed from the subject's public key and "keyid" is copied from
// the issuer's subject key identifier, so both must be set before this is called for them.
bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so the extension made here is freed whether or not adding
  // succeeds.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Returns a certificate without issuer name, extensions or signature; the caller adds these,
// signing last because the signature covers all the rest.
CertPtr newCertificate(const std::string& commonName, EVP_PKEY* key, long serial) {
  CertPtr cert(X509_new());
  if (!cert) return nullptr;
  // The field counts from zero, so 2 means version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // A random high part keeps serials of CAs made by different runs apart.
  unsigned char random[8];
  RAND_bytes(random, sizeof random);
  BIGNUM* bn = BN_bin2bn(random, sizeof random, nullptr);
  // The serial is 2^70 plus 64 random bits plus the counter. The sum of the last two stays far
  // below 2^70, so the number is positive and has the same length every time.
  BN_set_bit(bn, 70);
  BN_add_word(bn, static_cast<BN_ULONG>(serial));
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour in the past lets a client whose clock runs slightly behind accept a
  // certificate just made.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("platform-sim"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  return cert;
}

std::string pemOf(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer and has no terminating zero, so the text is copied by
  // length before the BIO is freed.
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

bool isLabel(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

// For "marlet.us-east-2.localhost" the suffix is cut off and the first dot splits the rest into
// "marlet" and "us-east-2". A further dot ends up in the region, where isLabel() refuses it, as it
// does upper-case letters.
bool isServedName(std::string_view name) {
  if (name == "localhost") return true;
  constexpr std::string_view suffix = ".localhost";
  if (!name.ends_with(suffix)) return false;
  name.remove_suffix(suffix.size());
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view service = name.substr(0, dot);
  const std::string_view region = name.substr(dot + 1);
  return (service == "marlet" || service == "quillard") && isLabel(region);
}

base::Result<std::unique_ptr<CertificateAuthority>> CertificateAuthority::create() {
  std::unique_ptr<CertificateAuthority> ca(new CertificateAuthority());
  ca->caKey_.reset(EVP_EC_gen("P-256"));
  ca->leafKey_.reset(EVP_EC_gen("P-256"));
  if (!ca->caKey_ || !ca->leafKey_) return base::fail(base::newError("could not make the CA keys"));
  ca->caCert_ = newCertificate("platform-sim local CA", ca->caKey_.get(), ca->serial_++);
  if (!ca->caCert_) return base::fail(base::newError("could not make the CA certificate"));
  X509* cert = ca->caCert_.get();
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  // The order matters: this certificate is its own issuer, so its subject key identifier must
  // exist before the authority key identifier can copy it. With pathlen:0 the CA can sign leaves
  // but no further CAs.
  const bool ok = addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
                  addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                  addExtension(cert, cert, NID_subject_key_identifier, "hash") &&
                  addExtension(cert, cert, NID_authority_key_identifier, "keyid:always");
  if (!ok || X509_sign(cert, ca->caKey_.get(), EVP_sha256()) == 0) {
    return base::fail(base::newError("could not sign the CA certificate"));
  }
  ca->caPem_ = pemOf(cert);
  return ca;
}

X509* CertificateAuthority::leafFor(const std::string& name) {
  if (!isServedName(name)) return nullptr;
  // Held through issuing, so two handshakes for the same new name cannot both make a leaf, and
  // serial_ is covered too. Entries are not removed from leaves_, so the returned pointer, which
  // the map owns, is valid as long as the authority. A failed attempt is not stored, and the next
  // call tries again.
  std::lock_guard lock(mu_);
  if (auto it = leaves_.find(name); it != leaves_.end()) return it->second.get();
  CertPtr cert = newCertificate(name, leafKey_.get(), serial_++);
  if (!cert) return nullptr;
  X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert_.get()));
  // Clients match the host against the alternative names, so the name must appear here as well as
  // in the CN; localhost is also reachable by its loopback addresses.
  std::string san = "DNS:" + name;
  if (name == "localhost") san += ",IP:127.0.0.1,IP:::1";
  const bool ok = addExtension(cert.get(), caCert_.get(), NID_basic_constraints, "critical,CA:FALSE") &&
                  addExtension(cert.get(), caCert_.get(), NID_key_usage, "critical,digitalSignature") &&
                  addExtension(cert.get(), caCert_.get(), NID_ext_key_usage, "serverAuth") &&
                  addExtension(cert.get(), caCert_.get(), NID_subject_key_identifier, "hash") &&
                  addExtension(cert.get(), caCert_.get(), NID_authority_key_identifier, "keyid:always") &&
                  addExtension(cert.get(), caCert_.get(), NID_subject_alt_name, san);
  if (!ok || X509_sign(cert.get(), caKey_.get(), EVP_sha256()) == 0) return nullptr;
  X509* raw = cert.get();
  leaves_.emplace(name, std::move(cert));
  return raw;
}

int CertificateAuthority::onServerName(SSL* ssl, int* /*alert*/, void* arg) {
  auto* self = static_cast<CertificateAuthority*>(arg);
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  if (name == nullptr) return SSL_TLSEXT_ERR_OK;  // the default ("localhost") certificate stays
  X509* leaf = self->leafFor(name);
  // A name that is not served does not break the handshake; it continues with the localhost
  // certificate.
  if (leaf == nullptr) return SSL_TLSEXT_ERR_OK;
  // SSL_use_cert_and_key takes its own references.
  const int ok = SSL_use_cert_and_key(ssl, leaf, self->leafKey_.get(), nullptr, 1);
  return ok == 1 ? SSL_TLSEXT_ERR_OK : SSL_TLSEXT_ERR_ALERT_FATAL;
}

bool CertificateAuthority::configure(SSL_CTX* ctx) {
  X509* localhost = leafFor("localhost");
  if (localhost == nullptr) return false;
  if (SSL_CTX_use_certificate(ctx, localhost) != 1) return false;
  if (SSL_CTX_use_PrivateKey(ctx, leafKey_.get()) != 1) return false;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_tlsext_servername_callback(ctx, &CertificateAuthority::onServerName);
  SSL_CTX_set_tlsext_servername_arg(ctx, this);
  return true;
}

}  // namespace platformsim
