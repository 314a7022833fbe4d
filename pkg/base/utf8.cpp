/*
 * Checks and decodes UTF-8 one sequence at a time: validUtf8() steps over ASCII itself and passes
 * other bytes to decodeUtf8(), where a length of 0 means malformed.
 */
#include "pkg/base/utf8.h"

namespace base {

// The index i must be below text.size(), since the first byte is read unchecked. A failed call may
// leave a partial value in rune.
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& rune) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char b0 = byte(0);
  std::size_t length = 0;
  char32_t min = 0;
  // C0 and C1 could only begin overlong forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, rune = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, rune = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (byte(k) & 0x3F);
  }
  // E0 9F BF decodes to 0x7FF, below the minimum of 0x800 for three bytes, so it is overlong.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return length;
}

bool validUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t rune = 0;
    const std::size_t length = decodeUtf8(text, i, rune);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace base
