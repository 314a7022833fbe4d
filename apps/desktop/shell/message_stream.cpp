/*
 * Turns outgoing messages into lines on a bounded queue, and incoming bytes back into messages for
 * a handler.
 */
#include "apps/desktop/shell/message_stream.h"

#include "pkg/base/log.h"

namespace desktop::shell {

MessageStream::Queued MessageStream::queue(const json& message, std::size_t inTransit) {
  std::string line = windowproto::encode(message);
  if (!windowproto::fitsOneLine(line)) return Queued::TooLarge;
  out_ += line;
  // The line stays queued either way. With a limit of 100 and 60 bytes queued, 40 in transit is
  // still Yes, 41 is OverLimit.
  return out_.size() + inTransit > maxQueuedBytes_ ? Queued::OverLimit : Queued::Yes;
}

void MessageStream::deliver(std::string_view bytes, const std::function<void(json)>& onMessage,
                            const std::function<bool()>& stillOpen) {
  reader_.feed(bytes);
  std::size_t dropped = 0;
  std::string firstDropped;
  while (auto message = reader_.next()) {
    if (!*message) {
      if (dropped++ == 0) firstDropped = message->error().message();
      continue;
    }
    if (onMessage) onMessage(std::move(**message));
    // The handler may have destroyed this object, so this is asked before reader_ is touched
    // again, and the code after the loop uses only locals.
    if (!stillOpen()) break;
  }
  if (dropped == 1) base::logf("shell: dropped a window message: {}", firstDropped);
  if (dropped > 1) base::logf("shell: dropped {} window messages, the first: {}", dropped, firstDropped);
}

}  // namespace desktop::shell
