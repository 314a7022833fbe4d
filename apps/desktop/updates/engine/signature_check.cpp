/*
 * Parses a public key once and then checks signatures against it. fromDer refuses other key types,
 * so verify uses the key without testing its type again, and copies of a VerificationKey share one
 * OpenSSL key, freed with the last of them.
 */
#include "apps/desktop/updates/engine/signature_check.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace desktop::selfupdate {

struct VerificationKey::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

base::Result<VerificationKey> VerificationKey::fromDer(std::span<const unsigned char> der) {
  const unsigned char* cursor = der.data();
  auto key = std::make_shared<Key>();
  key->pkey = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size()));
  ERR_clear_error();
  // d2i_PUBKEY moves the cursor past what it parsed, so trailing bytes show up as a cursor short
  // of the end: with 45 bytes holding a 44-byte key, it stops at 44.
  if (key->pkey == nullptr || cursor != der.data() + der.size()) {
    return base::fail(
        base::newError("the update verification key is not a DER SubjectPublicKeyInfo"));
  }
  if (EVP_PKEY_get_base_id(key->pkey) != EVP_PKEY_ED25519) {
    return base::fail(base::newError("the update verification key is not an Ed25519 key"));
  }
  return VerificationKey(std::move(key));
}

bool VerificationKey::verify(std::span<const unsigned char> message,
                             std::span<const unsigned char> signature) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return false;
  // Ed25519 signs the message itself, so no digest is named here.
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  // A refused signature can leave entries in this thread's OpenSSL error queue, where a later,
  // unrelated call could mistake them for its own.
  ERR_clear_error();
  return ok;
}

}  // namespace desktop::selfupdate
