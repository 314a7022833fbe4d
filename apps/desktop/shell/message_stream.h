// The half of a message channel between the two processes that does not
// depend on its transport (a socket on Linux, a pipe pair on Windows): the
// lines queued for the peer, bounded, and the messages cut from what was
// read. Not thread-safe: the channel's owner thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "apps/desktop/shell/window_protocol.h"

namespace desktop::shell {

class MessageStream {
 public:
  // A peer that stops reading must not make this side grow without end: a
  // queue longer than this closes the channel.
  static constexpr std::size_t kMaxQueuedBytes = 64u << 20;

  enum class Queued {
    Yes,
    // Its line is longer than the other side reads
    // (windowproto::kMaxMessageBytes): nothing was queued.
    TooLarge,
    // Queued, and now more than the limit waits: the channel is to close.
    OverLimit,
  };

  explicit MessageStream(std::size_t maxQueuedBytes = kMaxQueuedBytes) : maxQueuedBytes_(maxQueuedBytes) {}

  // Queues a message's line. `inTransit`: bytes the transport has taken
  // from the queue but not written yet, which count toward the limit.
  Queued queue(const json& message, std::size_t inTransit = 0);
  // The bytes waiting; the transport erases from the front what it wrote.
  std::string& outgoing() { return out_; }
  std::size_t queuedBytes() const { return out_.size(); }
  void clearOutgoing() { out_.clear(); }

  // Hands the messages completed by `bytes` to onMessage, in order, while
  // stillOpen() holds (a handler may close or destroy the channel). Lines
  // that are no message are logged, one log line per call however many:
  // a flood of junk costs a line per read.
  void deliver(std::string_view bytes, const std::function<void(json)>& onMessage,
               const std::function<bool()>& stillOpen);

 private:
  std::size_t maxQueuedBytes_;
  std::string out_;
  windowproto::MessageReader reader_;
};

}  // namespace desktop::shell
