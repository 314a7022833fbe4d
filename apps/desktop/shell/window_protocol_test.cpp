/*
 * Tests the window protocol from bytes to messages and from messages to calls and replies. The
 * reader tests feed one stream in pieces of different sizes through readAll and expect the same
 * list each time, since where the socket splits the bytes must not matter. The others call encode,
 * parseCall, replyMessage and versionMismatch directly. Messages out of the reader are mostly
 * compared as dumped text, so the order of their keys counts too.
 */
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
    // The reader is emptied after each piece, so a line cut in the middle has to survive in its
    // state until the next feed.
    reader.feed(piece);
    while (auto next = reader.next()) out.push_back(*next ? (*next)->dump() : "error: " + next->error().message());
  }
  return out;
}

TEST(MessageReader, SplitsTheStreamWhereverTheBytesBreak) {
  // Six lines, six results. The line break inside "a\nb" is escaped by encode and must not split
  // the first message; the three bad lines in the middle must not stop the last one from being
  // read.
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
  }
}

// A "loaded" message of exactly `size` bytes without its newline.
std::string loadedOfSize(std::size_t size) {
  const std::string head = R"({"type":"loaded","p":")";
  // The head is 22 bytes and the closing quote and brace are 2, so a size of 32 gets 8 fill
  // characters. The size must be at least 24, or the unsigned subtraction wraps around.
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// A message whose "args" nest `levels` arrays deep inside the envelope.
std::string deepMessage(const char* type, std::size_t levels) {
  // The envelope's own object adds one level, so 63 arrays make a message 64 levels deep.
  return std::string(R"({"type":")") + type + R"(","id":9,"args":)" + std::string(levels, '[') +
         std::string(levels, ']') + "}";
}

TEST(MessageReader, RefusesLinesOverTheLimitsAndGoesOn) {
  const std::string next = encode(json{{"type", "loaded"}});
  struct Case {
    const char* what;
    std::string line;  // without its newline
    std::string want;  // what the reader yields for it
    bool fits;         // the sending side lets it go (fitsOneLine)
  } cases[] = {
      // The limit counts the message without its newline, on both sides.
      {"one byte under the limit", loadedOfSize(31), loadedOfSize(31), true},
      {"exactly the limit", loadedOfSize(32), loadedOfSize(32), true},
      {"one byte over", loadedOfSize(33), "error: too large: a window message longer than 32 bytes",
       false},
      {"far over, no id", std::string(100, 'x'),
       "error: too large: a window message longer than 32 bytes", false},
      {"a call over the limit is answered by its id",
       R"({"type":"call","id":7,"name":"x","args":[")" + std::string(100, 'x') + "\"]}",
       R"({"type":"call","id":7,"refused":"too large: a window message longer than 32 bytes"})",
       false},
      {"a reply over the limit fails the call",
       R"({"type":"reply","id":8,"ok":true,"result":")" + std::string(100, 'x') + "\"}",
       R"({"type":"reply","id":8,"ok":false,"error":"too large: a window message longer than 32 bytes"})",
       false},
      {"an empty line", "", "error: an empty window message", true},
  };
  for (const auto& c : cases) {
    // A raw line break in a case would make two messages of it and shift everything read after it.
    ASSERT_EQ(c.line.find('\n'), std::string::npos) << c.what;
    // The sender's size includes the newline: a 32-byte message is 33 bytes here and still fits a
    // limit of 32.
    EXPECT_EQ(fitsOneLine(c.line + "\n", 32), c.fits)
        << c.what << ": the sender and the reader count alike";
    // All at once, and byte by byte (the line outgrows the limit before its
    // newline comes): the same answer, and the next message still read.
    for (std::size_t size : {std::size_t{1000}, std::size_t{1}}) {
      const std::string stream = c.line + "\n" + next;
      std::vector<std::string> pieces;
      for (std::size_t i = 0; i < stream.size(); i += size) pieces.push_back(stream.substr(i, size));
      // The two piece sizes take different paths. In one piece, the newline is already there and
      // the finished line is measured. Byte by byte, skipping starts at the 33rd byte, so only 33
      // bytes are kept as the head; the type and id of the call and the reply stand within the
      // first 22, so both can still be answered.
      MessageReader reader(32);
      EXPECT_EQ(readAll(reader, pieces), (std::vector<std::string>{c.want, R"({"type":"loaded"})"}))
          << c.what << ", pieces of " << size;
    }
  }
}

// Level 64 is the last one accepted, and that message comes back whole. One level more is refused,
// and the type decides the form: the call and the reply keep id 9, while the event becomes a plain
// error although it has an id, because events are not answered.
TEST(MessageReader, RefusesNestingDeeperThanTheLimit) {
  const struct {
    const char* what;
    std::string line;
    std::string want;
  } cases[] = {
      // The envelope is level 1.
      {"64 levels", deepMessage("call", 63), deepMessage("call", 63)},
      {"65 levels, a call", deepMessage("call", 64), R"({"type":"call","id":9,"refused":"malformed bridge request: nested deeper than 64 levels"})"},
      {"100,000 levels, a call", deepMessage("call", 99999),
       R"({"type":"call","id":9,"refused":"malformed bridge request: nested deeper than 64 levels"})"},
      {"65 levels, a reply", deepMessage("reply", 64),
       R"({"type":"reply","id":9,"ok":false,"error":"malformed bridge request: nested deeper than 64 levels"})"},
      {"65 levels, an event", deepMessage("event", 64), "error: malformed bridge request: nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    MessageReader reader;
    EXPECT_EQ(readAll(reader, {c.line + "\n"}), std::vector<std::string>{c.want}) << c.what;
  }
}

TEST(Encode, OneAsciiLinePerMessageWhateverTheText) {
  // The text holds what could break the one-line ASCII form: a line break, a separator outside
  // ASCII and a byte that is not valid UTF-8. The first two come back unchanged; the bad byte
  // comes back as U+FFFD.
  const std::string text = "line\nbreak \u2028 \xff end";
  const std::string line = encode(json{{"type", "event"}, {"data", text}});
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  for (char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  MessageReader reader;
  reader.feed(line);
  auto message = reader.next();
  // Checks both layers before the double dereference below: that a message came, and that it is
  // not an error.
  ASSERT_TRUE(message && *message);
  EXPECT_EQ((**message)["data"], "line\nbreak \u2028 \ufffd end");
}

// The rows leave out "type", which parseCall does not look at. Ids are written 3u because a plain
// 3 in C++ is stored as a signed number and would be refused, unlike a 3 parsed from text.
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
      {"refused by the reader", json{{"id", 3u}, {"refused", "too large: …"}}, true, "too large: …"},
  };
  for (const auto& c : cases) {
    auto parsed = parseCall(c.message);
    if (c.error == nullptr) {
      ASSERT_TRUE(std::holds_alternative<bridge::CallRequest>(parsed)) << c.what;
      const auto& call = std::get<bridge::CallRequest>(parsed);
      EXPECT_EQ(call.id, 3u) << c.what;
      EXPECT_EQ(call.name, c.message["name"]) << c.what;
      // Missing and null arguments must both arrive as a list, so whoever handles the call need
      // not tell them apart.
      EXPECT_TRUE(call.args.is_array()) << c.what;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<BadCall>(parsed)) << c.what;
    const auto& bad = std::get<BadCall>(parsed);
    // A bad call keeps its id exactly when the id itself was good, whatever else is wrong with it.
    EXPECT_EQ(bad.id.has_value(), c.answerable) << c.what;
    EXPECT_EQ(bad.message, c.error) << c.what;
  }
}

TEST(ReplyMessage, CarriesTheResultOrTheErrorText) {
  // The plain 4 on the expected side is signed and the reply's id is unsigned; json compares the
  // two by value.
  EXPECT_EQ(replyMessage(4, base::Result<json>(json{{"n", 1}})),
            (json{{"type", "reply"}, {"id", 4}, {"ok", true}, {"result", {{"n", 1}}}}));
  EXPECT_EQ(replyMessage(4, base::Result<json>(base::fail(base::newError("no such machine")))),
            (json{{"type", "reply"}, {"id", 4}, {"ok", false}, {"error", "no such machine"}}));
  // A failure must say something: the page shows the text.
  EXPECT_EQ(replyMessage(4, base::Result<json>(base::fail(base::newError("")))),
            (json{{"type", "reply"}, {"id", 4}, {"ok", false}, {"error", "operation failed"}}));
}

TEST(VersionMismatch, OnlyTheSameVersionPasses) {
  EXPECT_EQ(versionMismatch(json{{"type", "hello"}, {"version", kVersion}}, "window program"), "");
  EXPECT_EQ(versionMismatch(json{{"type", "hello"}, {"version", kVersion + 1}}, "window program"),
            "the window program speaks window protocol " + std::to_string(kVersion + 1) + ", this program " +
                std::to_string(kVersion));
  // The right number as text is not accepted: a version has to be a JSON integer, so this peer
  // counts as having none.
  EXPECT_NE(versionMismatch(json{{"type", "hello"}, {"version", "1"}}, "application").find("protocol none"),
            std::string::npos);
  EXPECT_NE(versionMismatch(json{{"type", "hello"}}, "application"), "");
}

}  // namespace
}  // namespace desktop::shell::windowproto
