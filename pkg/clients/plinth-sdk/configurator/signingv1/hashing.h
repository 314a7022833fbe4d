// SHA-256 and HMAC-SHA-256 over byte strings, and the lowercase hex form
// the signing texts use. Safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace plinth::signingv1 {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of data.
Digest hashSHA256(std::string_view data);

// HMAC-SHA-256 (RFC 2104) of data under key.
Digest hmacSHA256(std::string_view key, std::string_view data);

// The bytes of a digest as a byte string, for use as the next HMAC key.
inline std::string_view digestBytes(const Digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

// Lowercase hexadecimal, two digits per byte.
std::string hexEncode(std::string_view bytes);
inline std::string hexEncode(const Digest& d) { return hexEncode(digestBytes(d)); }

}  // namespace plinth::signingv1
