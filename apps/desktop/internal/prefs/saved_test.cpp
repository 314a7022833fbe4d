/*
 * Checks the JSON form of the preferences in both directions: the exact bytes encodeSaved writes,
 * what decodeSaved accepts, and the error texts it gives. The tests are tables run in a loop, and
 * the case name is streamed into the assertions because a line number alone would not tell which
 * row failed. Encoded bytes are fed back into the decoder, so the two functions are held to agree
 * with each other as well as with the literals.
 */
#include "apps/desktop/internal/prefs/saved.h"

#include <gtest/gtest.h>

#include <string>

namespace desktop::prefs {
namespace {

TEST(EncodeSavedTest, ExactBytes) {
  struct Case {
    const char* name;
    Saved saved;
    std::string want;
  };
  // The maps are listed out of order on purpose: std::map sorts its keys, comparing characters as
  // unsigned bytes. In "MapKeysInByteOrder" that puts "Alpha" (0x41) before "beta" (0x62) and the
  // key starting with 0xC3 last.
  const Case cases[] = {
      {"Empty", {}, "{}\n"},
      {"ProfileAndRegions",
       {"", "work", {{"work", "ljnyc"}, {"default", "us-west-2"}}},
       "{\n  \"profile\": \"work\",\n  \"regions\": {\n    \"default\": \"us-west-2\",\n    \"work\": \"ljnyc\"\n  }\n}\n"},
      {"RegionsOnly", {"", "", {{"default", "ljnyc"}}}, "{\n  \"regions\": {\n    \"default\": \"ljnyc\"\n  }\n}\n"},
      {"AllKeysInOrder",
       {"ljnyc", "work", {{"b", "2"}}},
       "{\n  \"region\": \"ljnyc\",\n  \"profile\": \"work\",\n  \"regions\": {\n    \"b\": \"2\"\n  }\n}\n"},
      {"MapKeysInByteOrder",
       {"", "", {{"beta", "x"}, {"Alpha", "y"}, {"\xC3\xA9", "z"}}},
       "{\n  \"regions\": {\n    \"Alpha\": \"y\",\n    \"beta\": \"x\",\n    \"\xC3\xA9\": \"z\"\n  }\n}\n"},
      {"EmptyRegionValueKept", {"", "", {{"w", ""}}}, "{\n  \"regions\": {\n    \"w\": \"\"\n  }\n}\n"},
      {"Escapes", {"", "a\"b", {{"c\\d\n", "\x01"}}},
       "{\n  \"profile\": \"a\\\"b\",\n  \"regions\": {\n    \"c\\\\d\\n\": \"\\u0001\"\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    auto bytes = encodeSaved(c.saved);
    ASSERT_TRUE(bytes) << c.name;
    EXPECT_EQ(*bytes, c.want) << c.name;
    // The round trip also holds for the row with a top-level region, because decodeSaved keeps
    // that member as read. Moving it into the map is left to Store::migrate.
    auto back = decodeSaved(*bytes);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(*back, c.saved) << c.name;
  }
}

TEST(EncodeSavedTest, InvalidUTF8Fails) {
  // The byte 0xFF cannot occur in UTF-8. It sits in a map key here, so the failure comes from
  // encoding a key, not a value.
  auto bytes = encodeSaved(Saved{"", "", {{"\xFF", "ljnyc"}}});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message(), "a text is not valid UTF-8");
}

TEST(DecodeSavedTest, Accepts) {
  struct Case {
    const char* name;
    std::string bytes;
    Saved want;
  };
  // A null "profile" leaves the member at its empty default, but a null inside "regions" still
  // creates an entry: {"w":null} gives the key "w" with empty text.
  const Case cases[] = {
      {"Empty object", "{}", {}},
      {"Null document", "null", {}},
      {"Unknown keys ignored", R"({"theme":"dark","profile":"work","extra":{"a":[1,2]}})", {"", "work", {}}},
      {"Nulls read as absent", R"({"region":null,"profile":null,"regions":null})", {}},
      {"Null map value is empty text", R"({"regions":{"w":null}})", {"", "", {{"w", ""}}}},
      {"Values kept as they are", R"({"profile":"  Not A Valid Name ","regions":{" x ":" Y "}})",
       {"", "  Not A Valid Name ", {{" x ", " Y "}}}},
      {"Old layout", R"({"region":"ljnyc"})", {"ljnyc", "", {}}},
      {"Surrounding white space", " \n{\"profile\":\"work\"}\n\n", {"", "work", {}}},
  };
  for (const auto& c : cases) {
    auto saved = decodeSaved(c.bytes);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(saved) << c.name << ": " << saved.error().message();
    EXPECT_EQ(*saved, c.want) << c.name;
  }
}

TEST(DecodeSavedTest, RejectsWithoutQuotingTheContent) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;  // the whole message; "" to check only that it fails
  };
  // Rows with an empty want get their text from the JSON library by way of parseErrorText. The
  // nested number sits under the unknown key "x" and still fails the file, since parsing finishes
  // before any key is looked up.
  const Case cases[] = {
      {"Array document", "[]", "cannot read a JSON array as the preferences (an object)"},
      {"String document", R"("SECRETCANARY")", "cannot read a JSON string as the preferences (an object)"},
      {"Number region", R"({"region":42})", "cannot read a JSON number as \"region\" (a string)"},
      {"Boolean profile", R"({"profile":true})", "cannot read a JSON boolean as \"profile\" (a string)"},
      {"Regions list", R"({"regions":["a"]})", "cannot read a JSON array as \"regions\" (an object)"},
      {"Regions value object", R"({"regions":{"a":{}}})",
       "cannot read a JSON object as a value of \"regions\" (a string)"},
      {"Truncated", R"({"profile":"SECRETCANARY)", ""},
      {"Garbage", "SECRETCANARY", ""},
      {"Trailing garbage", R"({"profile":"a"} SECRETCANARY)", ""},
      {"Empty file", "", ""},
      {"Invalid UTF-8", "{\"profile\":\"SECRETCANARY\xFF\"}", ""},
      {"Number too large", "1e999", "a number in the file is too large"},
      {"Nested number too large", R"({"regions":{"a":"b"},"x":[-2e400]})", "a number in the file is too large"},
  };
  for (const auto& c : cases) {
    auto saved = decodeSaved(c.bytes);
    ASSERT_FALSE(saved) << c.name;
    const std::string message = saved.error().message();
    if (!c.want.empty()) {
      EXPECT_EQ(message, c.want) << c.name;
    }
    EXPECT_FALSE(message.empty()) << c.name;
    // The marker stands where file content could leak. In "Truncated", for example, the library's
    // own text would repeat the unfinished string after "last read".
    EXPECT_EQ(message.find("SECRETCANARY"), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << c.name << ": " << message;
  }
}

}  // namespace
}  // namespace desktop::prefs
