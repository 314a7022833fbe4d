#include "apps/desktop/shell/window_protocol.h"

#include <fmt/format.h>

namespace desktop::shell::windowproto {

std::string encode(const json& message) {
  std::string line = bridge::dump(message);
  line += '\n';
  return line;
}

void MessageReader::feed(std::string_view bytes) {
  if (overflowed_) return;
  buffer_.append(bytes);
}

std::optional<base::Result<json>> MessageReader::next() {
  if (overflowed_) return std::nullopt;
  const auto newline = buffer_.find('\n', scanned_);
  if (newline == std::string::npos) {
    scanned_ = buffer_.size();
    if (buffer_.size() > maxBytes_) {
      overflowed_ = true;
      buffer_.clear();
    }
    return std::nullopt;
  }
  if (newline > maxBytes_) {
    overflowed_ = true;
    buffer_.clear();
    return std::nullopt;
  }
  json message = json::parse(std::string_view(buffer_).substr(0, newline), nullptr, /*allow_exceptions=*/false);
  buffer_.erase(0, newline + 1);
  scanned_ = 0;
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
  if (idIt == message.end() || !idIt->is_number_unsigned()) return BadCall{std::nullopt, "a call without a whole-number id"};
  const auto id = idIt->get<std::uint64_t>();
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
  const std::string theirs = it != hello.end() && it->is_number_integer() ? std::to_string(it->get<long long>()) : "none";
  return fmt::format("the {} speaks window protocol {}, this program {}", peer, theirs, kVersion);
}

}  // namespace desktop::shell::windowproto
