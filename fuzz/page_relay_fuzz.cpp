// The page's requests through the window process's relay: each input is one
// request text from the page. What the relay sends to the main process must
// fit one line of the (here small) limit and read back through the main
// process's reader as exactly the message sent; answered by an echo of its
// arguments, the call settles once, and every text the page gets is plain
// ASCII JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/shell/page_relay.h"
#include "apps/desktop/shell/window_protocol.h"

namespace {

using namespace desktop::shell;

constexpr std::size_t kLimit = 2048;

void checkPageText(const bridge::Reply& reply) {
  if (reply.refused) return;  // a plain message, never JSON
  for (unsigned char c : reply.text) {
    if (c >= 0x80) std::abort();
  }
  if (!json::accept(reply.text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<json> received;
  PageRelay relay(PageRelay::Hooks{
      .send =
          [&](const json& message) {
            const std::string line = windowproto::encode(message);
            if (!windowproto::fitsOneLine(line, kLimit)) return false;
            windowproto::MessageReader reader(kLimit);
            reader.feed(line);
            auto read = reader.next();
            // Compared as text: a number too large for a double is written as null.
            if (!read || !*read || (**read).dump() != message.dump() || reader.next()) std::abort();
            received.push_back(**read);
            return true;
          },
      .setClipboardText = [](std::string) { return base::Error(); },
      .pageReady = [] {},
  });
  int answers = 0;
  relay.handle(text, [&](bridge::Reply reply) {
    ++answers;
    checkPageText(reply);
  });
  for (const json& call : received) {
    const auto parsed = windowproto::parseCall(call);
    const auto* good = std::get_if<bridge::CallRequest>(&parsed);
    if (good == nullptr) std::abort();  // the relay only sends calls the main process accepts
    const std::string line = windowproto::encode(windowproto::replyMessage(good->id, base::Result<json>(good->args)));
    windowproto::MessageReader reader(kLimit * 8);
    reader.feed(line);
    auto reply = reader.next();
    if (!reply || !*reply || !relay.answer(**reply)) std::abort();
  }
  if (answers != 1) std::abort();
  return 0;
}
