#include "pkg/base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace base {
namespace {

// Each limit of the encoding with a row on both sides of it.
TEST(Utf8Test, ValidOnlyWhenEverySequenceIsWellFormed) {
  const struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain \x7f", true},
      {"\xC2\x80", true},                  // U+0080, the first in two bytes
      {"\xC1\xBF", false},                 // U+007F in two bytes (overlong)
      {"\xDF\xBF", true},                  // U+07FF, the last in two bytes
      {"\xE0\xA0\x80", true},              // U+0800, the first in three
      {"\xE0\x9F\xBF", false},             // U+07FF in three (overlong)
      {"\xED\x9F\xBF", true},              // U+D7FF, before the surrogates
      {"\xED\xA0\x80", false},             // U+D800, a surrogate
      {"\xED\xBF\xBF", false},             // U+DFFF, a surrogate
      {"\xEE\x80\x80", true},              // U+E000, after them
      {"\xEF\xBF\xBF", true},              // U+FFFF, the last in three
      {"\xF0\x90\x80\x80", true},          // U+10000, the first in four
      {"\xF0\x8F\xBF\xBF", false},         // U+FFFF in four (overlong)
      {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF, the last
      {"\xF4\x90\x80\x80", false},         // U+110000, past it
      {"\xF5\x80\x80\x80", false},         // a lead byte past F4
      {"\x80", false},                     // a lone continuation byte
      {"\xC3", false},                     // cut at the end
      {"\xE2\x82", false},                 // cut at the end
      {"\xE2\x82" "a", false},             // cut by ASCII
      {"caf\xC3\xA9 \xE2\x82\xAC", true},  // mixed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validUtf8(c.text), c.valid) << ::testing::PrintToString(std::string(c.text));
  }
}

TEST(Utf8Test, DecodeGivesTheLengthAndCodePoint) {
  const struct {
    std::string_view text;
    std::size_t at;
    std::size_t length;
    char32_t rune;
  } cases[] = {
      {"a\xC3\xA9", 1, 2, 0xE9},
      {"\xE2\x82\xAC", 0, 3, 0x20AC},
      {"\xF0\x9F\x98\x80", 0, 4, 0x1F600},
      {"a", 0, 0, 0},            // ASCII is not a multi-byte sequence
      {"\xF0\x9F\x98", 0, 0, 0},  // cut
  };
  for (const auto& c : cases) {
    char32_t rune = 0;
    EXPECT_EQ(decodeUtf8(c.text, c.at, rune), c.length) << ::testing::PrintToString(std::string(c.text));
    if (c.length != 0) {
      EXPECT_EQ(static_cast<std::uint32_t>(rune), static_cast<std::uint32_t>(c.rune));
    }
  }
}

}  // namespace
}  // namespace base
