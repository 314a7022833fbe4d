#include "tamberly-runtime/client/event_queue.h"

namespace tamberly::client {

std::optional<StreamEvent> EventQueue::pop() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return slot_.has_value() || closed_ || abandoned_; });
  if (!slot_) return std::nullopt;
  std::optional<StreamEvent> event = std::move(slot_);
  slot_.reset();
  cv_.notify_all();
  return event;
}

bool EventQueue::push(const base::Context& ctx, StreamEvent event) {
  base::DoneCallback wake;  // destroyed after the lock below is released
  std::unique_lock lock(mu_);
  if (slot_ && !closed_ && !abandoned_) {
    lock.unlock();
    // The callback takes the lock so that its notify cannot fall between
    // the waiter's test of ctx.done() and its sleep.
    wake = ctx.onDone([this] {
      std::lock_guard guard(mu_);
      cv_.notify_all();
    });
    lock.lock();
    cv_.wait(lock, [&] { return !slot_ || closed_ || abandoned_ || ctx.done(); });
    // Having waited, an ended context wins even when room appeared at the
    // same time: the caller stopped reading and is not owed this event.
    if (ctx.done()) return false;
  }
  if (slot_ || closed_ || abandoned_) return false;
  slot_ = std::move(event);
  cv_.notify_all();
  return true;
}

void EventQueue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

void EventQueue::abandon() {
  std::lock_guard lock(mu_);
  abandoned_ = true;
  slot_.reset();
  cv_.notify_all();
}

}  // namespace tamberly::client
