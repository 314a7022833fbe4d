/*
 * Turns messages into lines and a stream of bytes back into messages, then checks and builds the
 * calls and replies among them. Bytes go in through feed, and next is called until it gives
 * nullopt; a line it will not parse goes through refuse, which keeps the id where it can. A
 * refused call then passes through parseCall like any other call and comes out as a BadCall with
 * that id.
 */
#include "apps/desktop/shell/window_protocol.h"

#include <fmt/format.h>

#include <utility>

#include "apps/desktop/shell/json_envelope.h"

namespace desktop::shell::windowproto {

std::string encode(const json& message) {
  std::string line = bridge::dump(message);
  line += '\n';
  return line;
}

namespace {

// How much of an over-long line is kept to find its type and id: the
// messages this protocol writes name both first.
constexpr std::size_t kKeptHeadBytes = 256;

}  // namespace

void MessageReader::feed(std::string_view bytes) {
  // Both offsets count from the front of the buffer, so they move back with the erased bytes:
  // start_ 10 and scanned_ 14 become 0 and 4, and the search goes on at the same byte.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::string MessageReader::tooLong() const {
  return fmt::format("too large: a window message longer than {} bytes", maxBytes_);
}

std::optional<base::Result<json>> MessageReader::refuse(std::string_view line, std::string why) {
  const Envelope envelope = peekEnvelope(line, "type");
  if (envelope.id && envelope.kind == "call") {
    // This is a successful result, not an error, so the reader's caller handles it as a call;
    // parseCall finds the refused key and hands back the id with the text.
    return base::Result<json>(json{{"type", "call"}, {"id", *envelope.id}, {kRefusedKey, std::move(why)}});
  }
  if (envelope.id && envelope.kind == "reply") {
    return base::Result<json>(json{{"type", "reply"}, {"id", *envelope.id}, {"ok", false}, {"error", std::move(why)}});
  }
  return base::Result<json>(base::fail(base::newError("{}", why)));
}

std::optional<base::Result<json>> MessageReader::next() {
  if (skipping_) {
    const auto newline = buffer_.find('\n', start_);
    if (newline == std::string::npos) {
      // Still inside the over-long line: these bytes are dropped at once, so the buffer does not
      // grow with the line's length.
      buffer_.clear();
      start_ = scanned_ = 0;
      return std::nullopt;
    }
    start_ = scanned_ = newline + 1;
    skipping_ = false;
    return refuse(std::exchange(skippedHead_, {}), tooLong());
  }
  const auto newline = buffer_.find('\n', scanned_);
  if (newline == std::string::npos) {
    scanned_ = buffer_.size();
    // A line of exactly maxBytes_ may still be followed by its newline, so skipping starts one
    // byte later: with a limit of 32, at 33 bytes without a newline.
    if (buffer_.size() - start_ > maxBytes_) {
      // Already too long: keep its head, drop the rest as it comes.
      skippedHead_ = buffer_.substr(start_, kKeptHeadBytes);
      buffer_.clear();
      start_ = scanned_ = 0;
      skipping_ = true;
    }
    return std::nullopt;
  }
  const std::string_view line = std::string_view(buffer_).substr(start_, newline - start_);
  start_ = scanned_ = newline + 1;
  if (line.size() > maxBytes_) {
    return refuse(line.substr(0, kKeptHeadBytes), tooLong());
  }
  if (line.empty()) return base::Result<json>(base::fail(base::newError("an empty window message")));
  // Depth is checked on the raw text, before parsing, so a line nested too deeply is never built
  // into a json value.
  if (!base::jsonNestsWithin(line)) {
    return refuse(line, fmt::format("malformed bridge request: nested deeper than {} levels", base::kMaxJsonNesting));
  }
  json message = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return base::Result<json>(base::fail(base::newError("a window message that is not JSON")));
  if (!message.is_object() || typeOf(message).empty()) {
    return base::Result<json>(base::fail(base::newError("a window message without a type")));
  }
  return base::Result<json>(std::move(message));
}

std::string_view typeOf(const json& message) {
  if (!message.is_object()) return {};
  const auto it = message.find("type");
  if (it == message.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

std::variant<bridge::CallRequest, BadCall> parseCall(const json& message) {
  const auto idIt = message.find("id");
  // The parser stores whole numbers from zero up as unsigned, so -3, 3.0 and "3" all fail here.
  // Without an id there is nothing to address an answer to.
  if (idIt == message.end() || !idIt->is_number_unsigned()) return BadCall{std::nullopt, "a call without a whole-number id"};
  const auto id = idIt->get<std::uint64_t>();
  // Must come before the name check: a call made by refuse has no name, and its real reason would
  // be lost behind "call without a name".
  if (const auto refused = message.find(kRefusedKey); refused != message.end() && refused->is_string()) {
    return BadCall{id, refused->get<std::string>()};
  }
  const auto nameIt = message.find("name");
  if (nameIt == message.end() || !nameIt->is_string()) return BadCall{id, "malformed bridge request: call without a name"};
  bridge::CallRequest call{id, nameIt->get<std::string>(), json::array()};
  if (const auto argsIt = message.find("args"); argsIt != message.end() && !argsIt->is_null()) {
    if (!argsIt->is_array()) return BadCall{id, "malformed bridge request: call arguments are not a list"};
    call.args = *argsIt;
  }
  return call;
}

json replyMessage(std::uint64_t id, const base::Result<json>& result) {
  if (result) return json{{"type", "reply"}, {"id", id}, {"ok", true}, {"result", *result}};
  std::string text = result.error().message();
  if (text.empty()) text = "operation failed";
  return json{{"type", "reply"}, {"id", id}, {"ok", false}, {"error", text}};
}

std::string versionMismatch(const json& hello, std::string_view peer) {
  const auto it = hello.find("version");
  if (it != hello.end() && it->is_number_integer() && it->get<long long>() == kVersion) return {};
  // A version that is missing or not an integer, such as the text "1", is reported as "none".
  const std::string theirs = it != hello.end() && it->is_number_integer() ? std::to_string(it->get<long long>()) : "none";
  return fmt::format("the {} speaks window protocol {}, this program {}", peer, theirs, kVersion);
}

}  // namespace desktop::shell::windowproto
