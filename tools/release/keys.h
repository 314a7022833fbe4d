// Release key pairs: Ed25519 keys kept as PEM files.
#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <memory>

#include "pkg/base/result.h"

namespace release {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PrivateKey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The file names keygen writes inside its folder.
inline constexpr const char* kPrivateKeyFile = "private.pem";
inline constexpr const char* kPublicKeyFile = "public.pem";

// Makes a new Ed25519 pair in `dir` (made if missing): private.pem (PKCS#8,
// mode 0600) and public.pem (SubjectPublicKeyInfo, mode 0644). Refuses to
// overwrite either file.
base::Error generateKeyPair(const std::filesystem::path& dir);

// Reads a PEM private key; fails unless it is an Ed25519 key.
base::Result<PrivateKey> loadPrivateKey(const std::filesystem::path& path);

}  // namespace release
