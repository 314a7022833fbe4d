// Window messages as the socket delivers them: the input is the byte stream
// (its first two bytes pick where it splits), read by the main process's
// message reader with a small line limit so that over-long lines are met
// too. Whatever the split, the reader yields the same messages as for the
// whole stream at once; every message is an object with a type; a call is
// parsed and answered, and every line written back fits what the other
// side reads and is plain ASCII JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/desktop/shell/window_protocol.h"

namespace {

using namespace desktop::shell;

constexpr std::size_t kLimit = 4096;

std::vector<std::string> readAll(const std::vector<std::string_view>& pieces) {
  windowproto::MessageReader reader(kLimit);
  std::vector<std::string> out;
  for (const auto piece : pieces) {
    reader.feed(piece);
    while (auto next = reader.next()) out.push_back(*next ? (*next)->dump() : "error: " + next->error().message());
  }
  return out;
}

void checkLine(const std::string& line) {
  if (!windowproto::fitsOneLine(line, kLimit * 8)) std::abort();
  for (unsigned char c : line.substr(0, line.size() - 1)) {
    if (c >= 0x80 || c == '\n') std::abort();
  }
  if (!json::accept(line)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint32_t seed = data[0] | (data[1] << 8);
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < stream.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t length = 1 + (seed >> 16) % 97;
    pieces.push_back(stream.substr(at, length));
    at += length;
  }
  const std::vector<std::string> whole = readAll({stream});
  if (readAll(pieces) != whole) std::abort();

  windowproto::MessageReader reader(kLimit);
  reader.feed(stream);
  while (auto next = reader.next()) {
    if (!*next) continue;
    const json& message = **next;
    if (windowproto::typeOf(message).empty()) std::abort();
    if (windowproto::typeOf(message) != "call") continue;
    auto parsed = windowproto::parseCall(message);
    if (auto* bad = std::get_if<windowproto::BadCall>(&parsed)) {
      if (bad->id) checkLine(windowproto::encode(windowproto::replyMessage(*bad->id, base::fail(base::newError("{}", bad->message)))));
      continue;
    }
    const auto& call = std::get<bridge::CallRequest>(parsed);
    checkLine(windowproto::encode(windowproto::replyMessage(call.id, base::Result<json>(call.args))));
  }
  return 0;
}
