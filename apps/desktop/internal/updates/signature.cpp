/*
 * Turns the text of a signature file into raw bytes, checking its form but not what it signs.
 * DecodeSignature trims the text, refuses an empty one, hands the rest to decodeBase64 and then
 * checks the length. decodeBase64 gathers four symbols at a time into 24 bits and stops at the
 * first character that breaks the rules, so its error carries an exact offset.
 */
#include "apps/desktop/internal/updates/signature.h"

#include <array>

#include "apps/desktop/internal/updates/semver.h"

namespace desktop::updates {
namespace {

constexpr int kPad = -2;
constexpr int kBad = -1;

constexpr std::array<int, 256> decodeTable() {
  std::array<int, 256> table{};
  // Zero is the value of 'A', so unlisted bytes need a mark of their own.
  for (int& v : table) v = kBad;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  table['='] = kPad;
  return table;
}

constexpr std::array<int, 256> kTable = decodeTable();

base::Error illegalAt(std::size_t offset) {
  return base::newError("illegal base64 data at input byte {}", offset);
}

}  // namespace

base::Result<std::vector<unsigned char>> decodeBase64(std::string_view text) {
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  int quad[4];
  std::size_t filled = 0;
  std::size_t padding = 0;
  std::size_t lastOffset = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    // A plain char may be negative; the cast keeps the index within 0 to 255.
    const int v = kTable[static_cast<unsigned char>(c)];
    if (v == kBad) return base::fail(illegalAt(i));
    // Nothing may follow the padding, and padding only fills the last one or
    // two places of a group.
    if (padding > 0 && (v != kPad || filled == 0)) return base::fail(illegalAt(i));
    if (v == kPad) {
      if (filled < 2) return base::fail(illegalAt(i));
      ++padding;
      // The zero only fills the bits; `padding` decides how many bytes come out. "RA==" gives 17
      // << 18 = 0x440000, and with two pads just 0x44, 'D', is kept.
      quad[filled++] = 0;
    } else {
      quad[filled++] = v;
    }
    lastOffset = i;
    if (filled == 4) {
      const unsigned bits = (static_cast<unsigned>(quad[0]) << 18) |
                            (static_cast<unsigned>(quad[1]) << 12) |
                            (static_cast<unsigned>(quad[2]) << 6) | static_cast<unsigned>(quad[3]);
      out.push_back(static_cast<unsigned char>(bits >> 16));
      if (padding < 2) out.push_back(static_cast<unsigned char>(bits >> 8));
      if (padding < 1) out.push_back(static_cast<unsigned char>(bits));
      filled = 0;
    }
  }
  // Skipped line breaks do not move lastOffset: "AAA" and "AAA\n" both report byte 3.
  if (filled != 0) return base::fail(illegalAt(lastOffset + 1));  // an unfinished group
  return out;
}

base::Result<std::vector<unsigned char>> DecodeSignature(std::string_view bytes) {
  const std::string_view text = trimSpace(bytes);
  if (text.empty()) return base::fail(base::newError("signature is empty"));
  auto decoded = decodeBase64(text);
  if (!decoded) return base::fail(base::wrap(decoded.error(), "signature is not base64"));
  if (decoded->size() != kSignatureSize) {
    return base::fail(
        base::newError("signature is {} bytes, want {}", decoded->size(), kSignatureSize));
  }
  return std::move(*decoded);
}

}  // namespace desktop::updates
