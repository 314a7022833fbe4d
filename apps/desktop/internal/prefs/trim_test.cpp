#include "apps/desktop/internal/prefs/trim.h"

#include <gtest/gtest.h>

#include <string>

namespace desktop::prefs {
namespace {

TEST(TrimSpaceTest, RemovesSurroundingWhiteSpaceOnly) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"ljnyc", "ljnyc"},
      {"  us-west-2\t\n", "us-west-2"},
      {" \r\v\f ", ""},
      {"a b", "a b"},
      {"\xC2\xA0work\xE3\x80\x80", "work"},                // no-break space, ideographic space
      {"\xE2\x80\x80x\xE2\x80\xA8", "x"},                  // en quad, line separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                  // zero-width space is not white space
      {"\xFF x \xFF", "\xFF x \xFF"},                      // invalid bytes stay, and stop the trim
      {" \xC2", "\xC2"},                                   // a cut sequence at the end stays
      {"\xC3\xA9 ", "\xC3\xA9"},                           // é before a space
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << "input: " << c.in;
}

}  // namespace
}  // namespace desktop::prefs
