// Release signatures: standard Base64 text of a 64-byte Ed25519 signature.
#pragma once

#include <string_view>
#include <vector>

#include "pkg/base/result.h"

namespace desktop::updates {

// The length of an Ed25519 signature.
inline constexpr std::size_t kSignatureSize = 64;

// Decodes the bytes of a signature file: white space around the text is
// ignored, the rest must be standard Base64 with padding (line breaks inside
// are skipped) and decode to 64 bytes. Fails with "signature is empty",
// "signature is not base64: %w" or "signature is %d bytes, want 64".
base::Result<std::vector<unsigned char>> DecodeSignature(std::string_view bytes);

// Strict standard Base64 with padding; "\r" and "\n" are skipped. Fails with
// "illegal base64 data at input byte N" (N counts from 0 in the given text).
base::Result<std::vector<unsigned char>> decodeBase64(std::string_view text);

}  // namespace desktop::updates
