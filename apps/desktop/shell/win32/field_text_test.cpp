/*
 * Runs fitField over a table of texts and field sizes and compares each result with the exact
 * string expected, terminator room and surrogate pairs included.
 */
#include "apps/desktop/shell/win32/field_text.h"

#include <gtest/gtest.h>

#include <string>

namespace desktop::shell::win32 {
namespace {

TEST(FieldText, CutsToTheFieldLessItsTerminatorNeverSplittingAPair) {
  const std::wstring pair = L"\U0001F33F";  // the fern emoji: two UTF-16 units
  // The rows below count the pair as two units; where wchar_t is 32 bits wide it would be one, and
  // their sums would not hold.
  ASSERT_EQ(pair.size(), 2u);
  struct Row {
    const char* name;
    std::wstring text;
    std::size_t field;
    std::wstring want;
  };
  // A field of 64 has room for 63 units. With 62 letters and a pair, a plain cut at 63 would keep
  // half the pair, so 62 remain. A field of 0 checks that size minus one does not wrap.
  const Row rows[] = {
      {"empty", L"", 64, L""},
      {"one short of the room", std::wstring(62, L'a'), 64, std::wstring(62, L'a')},
      {"exactly the room", std::wstring(63, L'a'), 64, std::wstring(63, L'a')},
      {"one over", std::wstring(64, L'a'), 64, std::wstring(63, L'a')},
      {"body: exactly the room", std::wstring(255, L'b'), 256, std::wstring(255, L'b')},
      {"body: one over", std::wstring(256, L'b'), 256, std::wstring(255, L'b')},
      {"body: far over", std::wstring(1000, L'b'), 256, std::wstring(255, L'b')},
      {"a pair that ends at the room is kept", std::wstring(61, L'a') + pair, 64,
       std::wstring(61, L'a') + pair},
      {"a pair across the cut goes whole", std::wstring(62, L'a') + pair, 64,
       std::wstring(62, L'a')},
      {"a pair past the cut goes", std::wstring(63, L'a') + pair, 64, std::wstring(63, L'a')},
      {"a low surrogate left of the cut stays with its pair", std::wstring(60, L'a') + pair + L"zz",
       64, std::wstring(60, L'a') + pair + L"z"},
      {"a field of one holds nothing", L"abc", 1, L""},
      {"a field of none holds nothing", L"abc", 0, L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fitField(row.text, row.field), row.want);
  }
}

}  // namespace
}  // namespace desktop::shell::win32
