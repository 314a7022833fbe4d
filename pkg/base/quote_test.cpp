/*
 * Runs quote over a table of plain text, escapes, control bytes and valid and invalid UTF-8,
 * comparing each whole result with its outer quotes.
 */
#include "pkg/base/quote.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(QuoteTest, EscapesLikeGoQuote) {
  const struct {
    // A view with its own length can hold a NUL byte, where a C string would end.
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},
      {std::string_view("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f\x1b", R"("\x7f\x1b")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},        // printable UTF-8 stays
      {"bad\xff\xc3", R"("bad\xff\xc3")"},       // invalid bytes one by one
      {"nb\xc2\xa0sp", R"("nb\u00a0sp")"},       // invisible space
      {"\xef\xbb\xbf" "bom", R"("\ufeffbom")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace base
