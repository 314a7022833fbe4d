// Ed25519 verification of a release digest with the configured key.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "pkg/base/result.h"

namespace desktop::selfupdate {

class VerificationKey {
 public:
  // Parses DER SubjectPublicKeyInfo bytes; fails unless they hold exactly one
  // Ed25519 public key.
  static base::Result<VerificationKey> fromDer(std::span<const unsigned char> der);

  // Whether `signature` is this key's Ed25519 signature of `message`.
  bool verify(std::span<const unsigned char> message,
              std::span<const unsigned char> signature) const;

 private:
  struct Key;
  explicit VerificationKey(std::shared_ptr<Key> key) : key_(std::move(key)) {}
  std::shared_ptr<Key> key_;
};

}  // namespace desktop::selfupdate
