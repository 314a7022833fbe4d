/*
 * Walks the text once and builds the quoted copy, taking ASCII bytes through a switch and the rest
 * through decodeUtf8. Each pass moves the index on by one byte or by the decoded length. A length
 * of 0 is treated as an invalid byte.
 */
#include "pkg/base/quote.h"

#include <fmt/format.h>

#include <cstdint>

#include "pkg/base/utf8.h"

namespace base {
namespace {

// Code points above ASCII that are invisible or break lines, so a message
// shows them as escapes.
bool isUnprintable(char32_t rune) {
  return (rune >= 0x80 && rune <= 0xA0) || rune == 0xAD || rune == 0x2028 || rune == 0x2029 ||
         rune == 0xFEFF;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; escapes make the string grow further.
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    char32_t rune = 0;
    const std::size_t length = decodeUtf8(text, i, rune);
    if (length == 0) {
      out += fmt::format("\\x{:02x}", c);
      // Only one byte is passed over, so decoding resumes at the next: ff c3 becomes "\xff\xc3".
      ++i;
    } else if (isUnprintable(rune)) {
      // Four digits are enough, since isUnprintable accepts nothing above 0xFEFF.
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(rune));
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace base
