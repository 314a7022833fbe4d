// What the app's main process and its window process say to each other over
// their local socket: one JSON object per line, each with a "type". The page's
// bridge calls cross as "call"/"reply", events as "event"; the rest steers the
// window. Both sides start with "hello" and its protocol version, and a pair
// that speaks different versions refuses to work together.
//
//   main → window: hello {version, name, title, width, height, url}, show,
//                  showMinimised, focus {token}, hide {minimise}, event {name,
//                  data}, clipboard {text}, reply {id, ok, result | error}, quit
//   window → main: hello {version}, call {id, name, args}, closing, loaded,
//                  keepingClipboard (its window is gone; it stays only to keep
//                  a copied text on the clipboard, and ends by itself)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/shell/bridge.h"
#include "apps/desktop/shell/services.h"
#include "pkg/base/json_nesting.h"
#include "pkg/base/result.h"

namespace desktop::shell::windowproto {

inline constexpr int kVersion = 1;
// The environment variable that tells the window process its socket's fd.
inline constexpr const char* kSocketVariable = "FERNHOLLOW_WINDOW_FD";
// On Windows: the window process's ends of its pipe pair, "read,write" as
// decimal handle values it inherited.
inline constexpr const char* kPipeVariable = "FERNHOLLOW_WINDOW_PIPE";
// A bridge request may be 8 MiB; its envelope fits in the rest.
inline constexpr std::size_t kMaxMessageBytes = 9u << 20;

// One message as a line: ASCII JSON (see bridge::dump), which never holds a
// raw line break, and "\n".
std::string encode(const json& message);

// Whether the other side reads a line of this size: the message without its
// "\n" may be at most kMaxMessageBytes.
inline bool fitsOneLine(std::string_view line, std::size_t maxBytes = kMaxMessageBytes) {
  return line.size() <= maxBytes + 1;
}

// Splits the byte stream into messages. A message is refused unparsed when
// it is longer than the limit or nests deeper than base::kMaxJsonNesting;
// the stream goes on behind it. A refused call or reply that still shows
// its id comes out as a message the protocol answers by that id: a call
// with a "refused" text, a failed reply.
class MessageReader {
 public:
  explicit MessageReader(std::size_t maxBytes = kMaxMessageBytes) : maxBytes_(maxBytes) {}

  // Takes the next bytes off the socket.
  void feed(std::string_view bytes);
  // The next message: nullopt while no whole line is buffered; an error for
  // a line that is not a JSON object with a string "type" or that was
  // refused without an id to answer.
  std::optional<base::Result<json>> next();

 private:
  std::optional<base::Result<json>> refuse(std::string_view line, std::string why);
  std::string tooLong() const;

  std::size_t maxBytes_;
  std::string buffer_;
  // Lines before start_ are read: the buffer is compacted once per feed,
  // not once per line.
  std::size_t start_ = 0;
  // Where the search for the next newline goes on.
  std::size_t scanned_ = 0;
  // Inside a line longer than the limit: its first bytes (enough for the
  // type and id) are kept, the rest is dropped up to its newline.
  bool skipping_ = false;
  std::string skippedHead_;
};

// The message's type, or "" when it has none.
std::string_view typeOf(const json& message);

// A "call" message as the bridge's call request. Errors: no whole-number id
// (unanswerable), or a wrong name or argument list (answer by id).
// A call the reader refused carries the answer's text under this key.
inline constexpr const char* kRefusedKey = "refused";
struct BadCall {
  std::optional<std::uint64_t> id;
  std::string message;
};
std::variant<bridge::CallRequest, BadCall> parseCall(const json& message);

// The "reply" message to a call.
json replyMessage(std::uint64_t id, const base::Result<json>& result);

// The hello's version check: empty when the peer speaks ours, else the text
// to log ("the window program speaks protocol 2, this program 1").
std::string versionMismatch(const json& hello, std::string_view peer);

}  // namespace desktop::shell::windowproto
