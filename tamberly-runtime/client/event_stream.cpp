/*
 * Runs a stream's reading loop on its own thread; the destructor abandons the queue and cancels
 * the context before joining, which frees a blocked push or read.
 */
#include "tamberly-runtime/client/event_stream.h"

namespace tamberly::client {

EventStream::EventStream(std::shared_ptr<ClientStream> stream, base::Context ctx,
                         base::CancelFunc cancel)
    : queue_(stream->Events()),
      cancel_(std::move(cancel)),
      task_([stream = std::move(stream), ctx = std::move(ctx)] { stream->stream(ctx); }) {}

EventStream::~EventStream() {
  queue_->abandon();
  if (cancel_) cancel_();
  if (task_.joinable()) task_.join();
}

}  // namespace tamberly::client
