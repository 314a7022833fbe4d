// The one-pass reader against nlohmann's parser and the document readers:
// the same texts are accepted, the same values come out, and kind errors
// read the same.
#include "pkg/clients/plinth-sdk/json_reader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/clients/plinth-sdk/record_json.h"
#include "pkg/clients/plinth-sdk/types.h"
#include "tamberly-runtime/client/struct.h"

namespace plinth::json {
namespace {

using Json = nlohmann::ordered_json;

// Gives nullopt for text that nlohmann refuses, so the tests can use its verdict as the reference
// without catching exceptions.
std::optional<Json> documentOf(std::string_view text) {
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

TEST(Reader, StringsDecodeLikeNlohmann) {
  // The raw literals hand the reader backslash escapes as written, while the ordinary ones put
  // real bytes between the quotes. Among the bad bytes are an overlong slash (C0 AF), an encoded
  // surrogate (ED A0 80), a code point past U+10FFFF (F4 90 80 80) and a sequence cut short (E2
  // 82).
  const std::string texts[] = {
      R"("plain")",          R"("esc \" \\ \/ \b \f \n \r \t")", R"("\u00e9\u4e2d")", R"("\ud83d\ude00")",
      "\"caf\xc3\xa9\"",     "\"\xf0\x9f\x98\x80\"",             R"("")",               R"("\ud83d")",
      R"("\ude00")",         R"("\ud83dx")",                     R"("\x")",             R"("\u12g4")",
      "\"\xff\"",            "\"\xc0\xaf\"",                     "\"\xed\xa0\x80\"",    "\"\xf4\x90\x80\x80\"",
      "\"tab\there\"",       "\"unterminated",                   "\"\xe2\x82\"",
  };
  for (const auto& text : texts) {
    Reader r(text);
    std::string got;
    bool ok = r.readString(got, "T", "k");
    r.finish();
    auto doc = documentOf(text);
    // Acceptance is compared first; the decoded text means something only when both sides took the
    // input.
    ASSERT_EQ(ok && !r.failed(), doc.has_value()) << text << " " << r.error().message();
    if (doc) {
      EXPECT_EQ(got, doc->get<std::string>()) << text;
    } else {
      EXPECT_TRUE(base::is<tamberly::client::JSONError>(r.error())) << text;
    }
  }
}

TEST(Reader, NumbersReadLikeTheDocumentReaders) {
  // The values sit on both sides of the int32, int64 and uint64 limits, where the result or the
  // wording of the error changes. After them come spellings that JSON forbids, a number too large
  // for a double, and other kinds.
  const std::string texts[] = {"0",     "-0",    "42",   "-42",   "2147483647", "2147483648", "-2147483649",
                               "9223372036854775807", "9223372036854775808", "18446744073709551615",
                               "18446744073709551616", "-9223372036854775809", "1.5",  "1e3", "-1E-2", "0.0",
                               "01",    "1.",    ".5",   "-",     "1e",         "+1",  "1e400", "\"7\"", "true", "null"};
  for (const auto& text : texts) {
    auto doc = documentOf(text);
    // Runs one text through a reader method and its document counterpart. The first argument
    // serves just to fix the value type.
    auto check = [&](auto value, auto readOne, auto readDocument, const char* kind) {
      Reader r(text);
      decltype(value) got{};
      // Null is taken before the typed read, which would refuse it, and leaves the value at zero.
      bool isNull = r.readNull();
      if (!isNull) (r.*readOne)(got, "T", "k");
      // Needed for 01, where the integer read succeeds on the 0 and the leftover 1 is caught here.
      r.finish();
      // Text that nlohmann cannot parse leaves no document to read, so there is no message to
      // compare and a failure is enough.
      if (!doc) {
        EXPECT_TRUE(r.failed()) << kind << " " << text;
        return;
      }
      decltype(value) want{};
      base::Error err = readDocument(*doc, want, Place{"T", "k"});
      // On success both messages come from an empty error, so this line also checks that the two
      // sides agree on acceptance.
      EXPECT_EQ(r.error().message(), err.message()) << kind << " " << text;
      if (!err) {
        EXPECT_EQ(got, want) << kind << " " << text;
      }
    };
    check(std::int64_t{}, &Reader::readInt64, &readInt64, "int64");
    check(std::int32_t{}, &Reader::readInt32, &readInt32, "int32");
    check(std::uint64_t{}, &Reader::readUint64, &readUint64, "uint64");
    check(double{}, &Reader::readDouble, &readFloat64, "double");
  }
}

TEST(Reader, StructureErrorsAndSkipping) {
  struct Row {
    std::string text;
    bool ok;
  };
  // The two long rows test depth: 100000 open brackets must fail at the end of the text, and 50000
  // matched pairs must pass, without using the call stack for nesting.
  const Row rows[] = {
      {R"({"a":1,"b":[true,false,null,{"c":"d"}],"e":{}})", true},
      {R"({})", true},
      {R"([])", true},
      {R"( {"a" : [ 1 , 2 ] } )", true},
      {R"({"a":1,})", false},
      {R"([1,])", false},
      {R"({"a" 1})", false},
      {R"({"a":1 "b":2})", false},
      {R"({"a":1}x)", false},
      {R"({"a":tru})", false},
      {R"({"a":nul})", false},
      {"", false},
      {R"({"a":1)", false},
      {std::string(100000, '['), false},
      {std::string(50000, '[') + std::string(50000, ']'), true},
  };
  for (const auto& row : rows) {
    Reader r(row.text);
    r.skipValue();
    r.finish();
    EXPECT_EQ(!r.failed(), row.ok) << row.text.substr(0, 40) << ": " << r.error().message();
    // Holds the table itself to nlohmann's verdict, so a wrong expectation in a row shows up too.
    EXPECT_EQ(documentOf(row.text).has_value(), row.ok) << row.text.substr(0, 40);
  }
}

TEST(Reader, MembersAndKeysWithEscapes) {
  // The first key has an escape and goes through the scratch buffer; the others are plain views of
  // the text.
  Reader r(R"({"pl\u0061in": 1, "x": {"deep": [1, {"k": "v"}]}, "last": "\u00e9"})");
  ASSERT_TRUE(r.beginObject("T"));
  std::string_view key;
  std::vector<std::string> keys;
  std::string last;
  while (r.nextMember(key)) {
    // Copied because the view may be overwritten by a later key.
    keys.emplace_back(key);
    if (key == "last") {
      r.readString(last, "T", "last");
    } else {
      // The nested value under x must be consumed whole, or its inner keys would turn up in the
      // list.
      r.skipValue();
    }
  }
  r.finish();
  EXPECT_FALSE(r.failed()) << r.error().message();
  EXPECT_EQ(keys, (std::vector<std::string>{"plain", "x", "last"}));
  EXPECT_EQ(last, "\xc3\xa9");
}

// Decodes the same text by way of a document and in one pass, and expects equal records or equal
// errors. The rows cover null members, a null list element, an unknown member, a null body and
// wrong kinds at several levels.
TEST(Reader, GeneratedRecordsReadAsTheDocumentPathDoes) {
  const std::string texts[] = {
      R"({"message":"slow","retryAfterMs":1500,"actions":[{"id":"a","locale":"en","title":"t","url":"u"},null]})",
      R"({"message":null,"retryAfterMs":null,"actions":null,"unknown":{"x":[1,2,{"y":null}]}})",
      R"(null)",
      R"({"retryAfterMs":1.5})",
      R"({"actions":[{"id":5}]})",
      R"({"actions":{}})",
      R"([])",
      R"({"message":"a"} trailing)",
  };
  for (const auto& text : texts) {
    ThrottledProblem fromDocument, onePass;
    base::Error docErr = tamberly::client::decodeJSON(fromDocument, text);
    base::Error passErr = onePass.readJSONText(text);
    ASSERT_EQ(static_cast<bool>(docErr), static_cast<bool>(passErr)) << text << ": " << passErr.message();
    if (!docErr) {
      EXPECT_TRUE(fromDocument == onePass) << text;
    } else if (!text.ends_with("trailing")) {
      EXPECT_EQ(passErr.message(), docErr.message()) << text;
    }
  }
}

}  // namespace
}  // namespace plinth::json
