#include "apps/desktop/shell/window_protocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace desktop::shell::windowproto {
namespace {

// Everything the reader yields for the input fed in the given pieces:
// messages as their dump, errors as "error: <text>".
std::vector<std::string> readAll(MessageReader& reader, const std::vector<std::string>& pieces) {
  std::vector<std::string> out;
  for (const auto& piece : pieces) {
    reader.feed(piece);
    while (auto next = reader.next()) out.push_back(*next ? (*next)->dump() : "error: " + next->error().message());
  }
  return out;
}

TEST(MessageReader, SplitsTheStreamWhereverTheBytesBreak) {
  const std::string stream = encode(json{{"type", "call"}, {"id", 1}, {"name", "a\nb"}}) +
                             encode(json{{"type", "loaded"}}) + "not json\n" + "[1,2]\n" + "{\"type\":5}\n" +
                             encode(json{{"type", "closing"}});
  const std::vector<std::string> want = {R"({"type":"call","id":1,"name":"a\nb"})", R"({"type":"loaded"})",
                                         "error: a window message that is not JSON",
                                         "error: a window message without a type",
                                         "error: a window message without a type", R"({"type":"closing"})"};
  // Whole, byte by byte, and in pieces of 7: the same messages in order.
  for (std::size_t size : {stream.size(), std::size_t{1}, std::size_t{7}}) {
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < stream.size(); i += size) pieces.push_back(stream.substr(i, size));
    MessageReader reader;
    EXPECT_EQ(readAll(reader, pieces), want) << "pieces of " << size;
    EXPECT_FALSE(reader.overflowed());
  }
}

TEST(MessageReader, ALineLongerThanTheLimitBreaksTheStream) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
  } cases[] = {
      {"no end in sight", {std::string(40, 'x')}},
      {"ends too late", {std::string(20, 'x'), std::string(20, 'x') + "\n{\"type\":\"loaded\"}\n"}},
  };
  for (const auto& c : cases) {
    MessageReader reader(32);
    EXPECT_TRUE(readAll(reader, c.pieces).empty()) << c.what;
    EXPECT_TRUE(reader.overflowed()) << c.what;
    // Nothing more comes out of a broken stream.
    EXPECT_TRUE(readAll(reader, {"{\"type\":\"loaded\"}\n"}).empty()) << c.what;
  }
  MessageReader exact(18);
  EXPECT_EQ(readAll(exact, {"{\"type\":\"loaded\"}\n"}).size(), 1u) << "a line of exactly the limit passes";
}

TEST(Encode, OneAsciiLinePerMessageWhateverTheText) {
  const std::string text = "line\nbreak \u2028 \xff end";
  const std::string line = encode(json{{"type", "event"}, {"data", text}});
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  for (char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  MessageReader reader;
  reader.feed(line);
  auto message = reader.next();
  ASSERT_TRUE(message && *message);
  EXPECT_EQ((**message)["data"], "line\nbreak \u2028 \ufffd end");
}

TEST(ParseCall, Table) {
  struct Case {
    const char* what;
    json message;
    bool answerable;
    const char* error;  // nullptr: a good call
  } cases[] = {
      {"good", json{{"id", 3u}, {"name", "a.B.C"}, {"args", {1, "x"}}}, true, nullptr},
      {"no args", json{{"id", 3u}, {"name", "a.B.C"}}, true, nullptr},
      {"null args", json{{"id", 3u}, {"name", "a.B.C"}, {"args", nullptr}}, true, nullptr},
      {"no id", json{{"name", "a.B.C"}}, false, "a call without a whole-number id"},
      {"negative id", json{{"id", -3}, {"name", "a.B.C"}}, false, "a call without a whole-number id"},
      {"text id", json{{"id", "3"}, {"name", "a.B.C"}}, false, "a call without a whole-number id"},
      {"no name", json{{"id", 3u}}, true, "malformed bridge request: call without a name"},
      {"args an object", json{{"id", 3u}, {"name", "a"}, {"args", {{"x", 1}}}}, true,
       "malformed bridge request: call arguments are not a list"},
  };
  for (const auto& c : cases) {
    auto parsed = parseCall(c.message);
    if (c.error == nullptr) {
      ASSERT_TRUE(std::holds_alternative<bridge::CallRequest>(parsed)) << c.what;
      const auto& call = std::get<bridge::CallRequest>(parsed);
      EXPECT_EQ(call.id, 3u) << c.what;
      EXPECT_EQ(call.name, c.message["name"]) << c.what;
      EXPECT_TRUE(call.args.is_array()) << c.what;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<BadCall>(parsed)) << c.what;
    const auto& bad = std::get<BadCall>(parsed);
    EXPECT_EQ(bad.id.has_value(), c.answerable) << c.what;
    EXPECT_EQ(bad.message, c.error) << c.what;
  }
}

TEST(ReplyMessage, CarriesTheResultOrTheErrorText) {
  EXPECT_EQ(replyMessage(4, base::Result<json>(json{{"n", 1}})),
            (json{{"type", "reply"}, {"id", 4}, {"ok", true}, {"result", {{"n", 1}}}}));
  EXPECT_EQ(replyMessage(4, base::Result<json>(base::fail(base::newError("no such machine")))),
            (json{{"type", "reply"}, {"id", 4}, {"ok", false}, {"error", "no such machine"}}));
}

TEST(VersionMismatch, OnlyTheSameVersionPasses) {
  EXPECT_EQ(versionMismatch(json{{"type", "hello"}, {"version", kVersion}}, "window program"), "");
  EXPECT_EQ(versionMismatch(json{{"type", "hello"}, {"version", kVersion + 1}}, "window program"),
            "the window program speaks window protocol " + std::to_string(kVersion + 1) + ", this program " +
                std::to_string(kVersion));
  EXPECT_NE(versionMismatch(json{{"type", "hello"}, {"version", "1"}}, "application").find("protocol none"),
            std::string::npos);
  EXPECT_NE(versionMismatch(json{{"type", "hello"}}, "application"), "");
}

}  // namespace
}  // namespace desktop::shell::windowproto
