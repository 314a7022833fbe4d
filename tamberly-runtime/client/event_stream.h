// EventStream: the caller's end of a streamed result.
#pragma once

#include <memory>
#include <optional>
#include <thread>

#include "pkg/base/context.h"
#include "tamberly-runtime/client/client_stream.h"
#include "tamberly-runtime/client/event_queue.h"

namespace tamberly::client {

// Owns the task that reads the stream. Next() is called from one thread at
// a time. The task runs at most one event ahead of the reader.
class EventStream {
 public:
  // Starts the task running stream->stream(ctx). `cancel` ends ctx; it is
  // called when the EventStream is destroyed, so that a read in progress is
  // cut short.
  EventStream(std::shared_ptr<ClientStream> stream, base::Context ctx, base::CancelFunc cancel);
  // Stops reading: the task gives up, closes the body and ends; waits for it.
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // The next event; blocks until there is one. nullopt once the stream is
  // over (after its last event, an error event being always the last).
  std::optional<StreamEvent> Next() { return queue_->pop(); }

 private:
  std::shared_ptr<EventQueue> queue_;
  base::CancelFunc cancel_;
  std::jthread task_;
};

}  // namespace tamberly::client
