// A throwaway Ed25519 key for tests, signing the way releases are signed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::updates::testing {

class SigningKey {
 public:
  SigningKey();
  // The key of a PEM private key file (as `release keygen` writes it).
  explicit SigningKey(const std::string& privatePemText);
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // The public key as DER SubjectPublicKeyInfo (44 bytes).
  std::vector<unsigned char> publicDer() const;
  // The Ed25519 signature over the SHA-256 digest of `bytes`.
  std::vector<unsigned char> signDigestOf(std::string_view bytes) const;
  // That signature as standard Base64.
  std::string signatureTextOf(std::string_view bytes) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

}  // namespace desktop::updates::testing
