#include "pkg/base/json_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

std::string nested(std::size_t levels, std::string_view inner = "1") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(JsonNestingTest, CountsLevelsOutsideStrings) {
  const struct {
    std::string text;
    std::size_t limit;
    bool within;
  } cases[] = {
      {"", 64, true},
      {"1", 0, true},
      {"[]", 0, false},
      {"[]", 1, true},
      {nested(64), 64, true},   // on the limit
      {nested(65), 64, false},  // one past it
      {nested(100000), 64, false},
      {R"({"a":{"b":[{}]}})", 4, true},
      {R"({"a":{"b":[{}]}})", 3, false},
      {"[[],[],[],[]]", 2, true},                    // siblings do not add up
      {R"(["[[[[", "{{{{"])", 1, true},              // brackets in strings
      {R"(["\"[[[["])", 1, true},                    // an escaped quote keeps the string open
      {R"(["\\", [[]]])", 2, false},                 // an escaped backslash closes it
      {"]]]]" + nested(3), 3, true},                 // stray closers earn no credit
      {"]]]]" + nested(3), 2, false},
      {"[[[", 3, true},                              // unfinished text is bounded too
      {"[[[[", 3, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonNestsWithin(c.text, c.limit), c.within) << c.text.substr(0, 40) << " limit " << c.limit;
  }
}

}  // namespace
}  // namespace base
