/*
 * Trims white space off both ends of a UTF-8 text by decoding one code point at a time and
 * narrowing the view, so nothing is copied and the result points into the caller's buffer. The
 * front goes first, then the back, each pass stopping at a code point that is not white space or
 * at bytes that do not decode. The decoder reads the first byte unchecked, so both loops test for
 * empty text before calling it.
 */
#include "apps/desktop/internal/prefs/trim.h"

#include <cstddef>
#include <cstdint>

namespace desktop::prefs {

namespace {

bool isSpace(std::uint32_t rune) {
  switch (rune) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

// The rune starting at text[0] and its width; width 0 when the bytes there
// are not a valid UTF-8 sequence.
struct Rune {
  std::uint32_t value;
  std::size_t width;
};

Rune decode(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t width = 0;
  std::uint32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    width = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    width = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    width = 4;
    value = lead & 0x07;
  } else {
    return {0, 0};
  }
  if (text.size() < width) return {0, 0};
  for (std::size_t i = 1; i < width; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    // Each continuation byte adds six bits: for C2 A0 the lead gives 0x02, and (0x02 << 6) | 0x20
    // is 0xA0.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return {value, width};
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    const Rune r = decode(text);
    if (r.width == 0 || !isSpace(r.value)) break;
    text.remove_prefix(r.width);
  }
  while (!text.empty()) {
    // Back up over continuation bytes to the start of the last sequence.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    const Rune r = decode(text.substr(start));
    // The sequence must reach exactly to the end of the text: a lone trailing C2 decodes to width
    // 0 against 1 byte left, so it stays.
    if (r.width != text.size() - start || !isSpace(r.value)) break;
    text.remove_suffix(r.width);
  }
  return text;
}

}  // namespace desktop::prefs
