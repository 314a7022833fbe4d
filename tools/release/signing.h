// Release signatures: standard Base64 of the Ed25519 signature over the
// SHA-256 digest of the archive's bytes.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <string>

#include "pkg/base/result.h"

namespace release {

// The SHA-256 digest of a file's bytes, read in pieces.
base::Result<std::array<unsigned char, 32>> fileDigest(const std::filesystem::path& path);

// The signature text (Base64 of 64 bytes, no line break) of a file.
base::Result<std::string> signFile(EVP_PKEY* key, const std::filesystem::path& path);

// Writes "<archive>.sig" with the signature text and a line feed.
base::Error writeSignature(EVP_PKEY* key, const std::filesystem::path& archive);

}  // namespace release
