// Decoding UTF-8 strictly: no overlong forms, surrogates, code points above
// U+10FFFF or cut sequences.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

// The length of the multi-byte sequence starting at text[i] when it is valid
// UTF-8, with its code point in `rune`; 0 when it is not (an ASCII byte at
// text[i] included).
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& rune);

// Whether the whole of `text` is well-formed UTF-8.
bool validUtf8(std::string_view text);

}  // namespace base
