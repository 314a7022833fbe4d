// The events of a streamed result and the queue that carries them from the
// stream's task to the caller.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "tamberly-runtime/client/struct.h"

namespace tamberly::client {

// One event: an output record, or an error (then the last event).
struct StreamEvent {
  base::Error Err;
  std::shared_ptr<Struct> Output;

  const base::Error& GetErr() const { return Err; }
  const std::shared_ptr<Struct>& GetOutput() const { return Output; }
};

// A first-in first-out queue holding at most one waiting event, with one
// writer and one reader on different threads. The writer closes it after the
// last event; the reader may abandon it when it stops reading.
class EventQueue {
 public:
  // Blocks until an event is waiting or the queue is closed; nullopt once
  // it is closed and empty.
  std::optional<StreamEvent> pop();

  // Waits for room and queues the event. Gives up, returning false and
  // dropping the event, when the context ends while it waits (or had ended
  // and there is no room), or when the queue was closed or abandoned. An
  // ended context does not stop a push that finds room at once.
  bool push(const base::Context& ctx, StreamEvent event);

  // Writer: no more events. The waiting event, if any, can still be taken.
  void close();
  // Reader: no more reads. The waiting event is dropped and pushes fail.
  void abandon();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<StreamEvent> slot_;
  bool closed_ = false;
  bool abandoned_ = false;
};

}  // namespace tamberly::client
