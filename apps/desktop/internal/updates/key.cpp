/*
 * Turns PEM text into the DER bytes of an Ed25519 public key, or into an error that says which
 * step refused it. The text passes through a cheap marker search, PEM decoding, DER parsing, a
 * check for leftover bytes and a check of the key type. OpenSSL objects are held by unique_ptr
 * with the deleters below, so the early returns free them.
 */
#include "apps/desktop/internal/updates/key.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace desktop::updates {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct OpenSslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};

// The reason of the oldest queued OpenSSL error, and the queue cleared.
std::string openSslReason(const char* fallback) {
  const unsigned long code = ERR_peek_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  std::string text = reason != nullptr ? reason : fallback;
  // The queue belongs to the thread and outlives this call; entries left in it could be taken for
  // the cause of a later OpenSSL failure.
  ERR_clear_error();
  return text;
}

}  // namespace

base::Result<std::vector<unsigned char>> publicKeyFromPem(std::string_view pemText) {
  const base::Error noKey = base::newError("no release signing key is pinned in this build");
  if (pemText.find("-----BEGIN ") == std::string_view::npos) return base::fail(noKey);

  // The BIO reads pemText in place without copying it, so the text has to stay alive until
  // decoding is done.
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size())));
  if (!bio) return base::fail(base::newError("release signing key: out of memory"));
  char* rawName = nullptr;
  char* rawHeader = nullptr;
  unsigned char* rawData = nullptr;
  long length = 0;
  const int found = PEM_read_bio(bio.get(), &rawName, &rawHeader, &rawData, &length);
  // Ownership is taken before the result is checked, so both outcomes free the buffers; after a
  // failed read the pointers are still null and the deleters do not run.
  std::unique_ptr<char, OpenSslFree> name(rawName);
  std::unique_ptr<char, OpenSslFree> header(rawHeader);
  std::unique_ptr<unsigned char, OpenSslFree> data(rawData);
  if (found != 1) {
    // A "-----BEGIN" line without a well-formed block is no block at all.
    ERR_clear_error();
    return base::fail(noKey);
  }

  // d2i_PUBKEY moves the pointer it is given past what it parsed. It gets a separate cursor so
  // that data keeps the start of the buffer for the length check and for freeing.
  const unsigned char* cursor = data.get();
  std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &cursor, length));
  if (!key) {
    return base::fail(
        base::wrap(base::newError("not a SubjectPublicKeyInfo: {}", openSslReason("malformed")),
                   "release signing key"));
  }
  // A 44-byte key followed by one stray byte gives length 45 with the cursor at offset 44, and is
  // refused.
  if (cursor != data.get() + length) {
    return base::fail(base::wrap(base::newError("trailing data after the SubjectPublicKeyInfo"),
                                 "release signing key"));
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    const char* type = EVP_PKEY_get0_type_name(key.get());
    return base::fail(base::newError("release signing key is {}, want ed25519",
                                     type != nullptr ? type : "unknown"));
  }
  // These are the decoded bytes as they stood in the PEM block, not a new encoding of the parsed
  // key.
  return std::vector<unsigned char>(data.get(), data.get() + length);
}

}  // namespace desktop::updates
