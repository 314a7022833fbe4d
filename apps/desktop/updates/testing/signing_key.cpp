/*
 * Holds an Ed25519 private key, generated or read from PEM, and signs the SHA-256 digest of given
 * bytes with it. Both constructors either leave a usable key or throw, so the other methods use it
 * without checking. The text signature is the raw one encoded.
 */
#include "apps/desktop/updates/testing/signing_key.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <stdexcept>

namespace desktop::updates::testing {

// Frees the key even when a constructor throws, because key_ is already built by then.
struct SigningKey::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

SigningKey::SigningKey() : key_(std::make_unique<Key>()) {
  key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key_->pkey == nullptr) throw std::runtime_error("SigningKey: key generation failed");
}

SigningKey::SigningKey(const std::string& privatePemText) : key_(std::make_unique<Key>()) {
  BIO* bio = BIO_new_mem_buf(privatePemText.data(), static_cast<int>(privatePemText.size()));
  key_->pkey = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  // PEM can hold other key types, such as RSA, which parse well but are refused here.
  if (key_->pkey == nullptr || EVP_PKEY_get_base_id(key_->pkey) != EVP_PKEY_ED25519)
    throw std::runtime_error("SigningKey: not an Ed25519 private key in PEM");
}

SigningKey::~SigningKey() = default;

std::vector<unsigned char> SigningKey::publicDer() const {
  // Starting from null makes i2d_PUBKEY allocate the buffer, which is then ours to free.
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key_->pkey, &der);
  if (n <= 0) throw std::runtime_error("SigningKey: encoding failed");
  std::vector<unsigned char> out(der, der + n);
  OPENSSL_free(der);
  return out;
}

std::vector<unsigned char> SigningKey::signDigestOf(std::string_view bytes) const {
  std::array<unsigned char, 32> digest{};
  unsigned int digestLength = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digestLength, EVP_sha256(), nullptr);
  std::vector<unsigned char> signature(64);
  std::size_t length = signature.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 takes no separate digest type, hence the null; the message it signs is the 32 digest
  // bytes.
  const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
                  EVP_DigestSign(ctx, signature.data(), &length, digest.data(), digest.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || length != 64) throw std::runtime_error("SigningKey: signing failed");
  return signature;
}

std::string SigningKey::signatureTextOf(std::string_view bytes) const {
  const auto signature = signDigestOf(bytes);
  // 64 bytes give 4 * 22 + 1 = 89: 88 characters and the NUL that EVP_EncodeBlock adds, which the
  // resize drops.
  std::string text(4 * ((signature.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), signature.data(),
                                static_cast<int>(signature.size()));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

}  // namespace desktop::updates::testing
