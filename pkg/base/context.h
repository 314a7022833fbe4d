// Context carries cancellation and an optional deadline across API calls and
// tasks. A derived context ends when its parent ends, when its own cancel is
// called, or when its deadline passes, whichever comes first. Copies share
// state; every method is safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "pkg/base/error.h"

namespace base {

// The error of a context ended by its cancel function: "context canceled".
class Canceled : public ErrorNode {
 public:
  std::string message() const override { return "context canceled"; }
};

// The error of a context whose deadline passed: "context deadline exceeded".
class DeadlineExceeded : public ErrorNode {
 public:
  std::string message() const override { return "context deadline exceeded"; }
};

namespace detail {
struct ContextState;
}

class Context;
using CancelFunc = std::function<void()>;
using Clock = std::chrono::steady_clock;

// A registration of a callback on a context's end; destroying it (or calling
// reset) removes the callback, waiting for a run in progress to finish.
class DoneCallback {
 public:
  DoneCallback() = default;
  DoneCallback(DoneCallback&&) noexcept;
  DoneCallback& operator=(DoneCallback&&) noexcept;
  DoneCallback(const DoneCallback&) = delete;
  DoneCallback& operator=(const DoneCallback&) = delete;
  ~DoneCallback();
  void reset();

 private:
  friend class Context;
  DoneCallback(std::shared_ptr<detail::ContextState> state, std::uint64_t id);
  std::shared_ptr<detail::ContextState> state_;
  std::uint64_t id_ = 0;
};

class Context {
 public:
  // The root context: never ends.
  static Context background();

  // A child that ends when cancel() is called or the parent ends. Calling
  // cancel again does nothing. A child unregisters from its parent when it
  // ends or when its last copy and cancel function are gone, so dropping an
  // unfinished child does not leak.
  static std::pair<Context, CancelFunc> withCancel(const Context& parent);
  // A child that also ends at the deadline (the earlier of its own and the
  // parent's); deadlines fire on one timer thread shared by the process.
  static std::pair<Context, CancelFunc> withDeadline(const Context& parent, Clock::time_point deadline);
  static std::pair<Context, CancelFunc> withTimeout(const Context& parent, Clock::duration timeout);

  // True once the context has ended.
  bool done() const;
  // Why the context ended: Canceled or DeadlineExceeded; empty while it runs.
  Error err() const;
  // The deadline, if this context or an ancestor has one.
  std::optional<Clock::time_point> deadline() const;

  // Blocks until the context ends or the timeout passes; true when it ended.
  bool waitFor(Clock::duration timeout) const;
  // Blocks until the context ends.
  void wait() const;

  // Runs fn once when the context ends (at once, on this thread, when it has
  // already ended; otherwise on the thread that ends it). fn must not block.
  [[nodiscard]] DoneCallback onDone(std::function<void()> fn) const;

  // How many callbacks wait for this context's end, the links of live child
  // contexts included. Children unregister when they end or are dropped, so
  // tests use this to check that nothing piles up on a long-lived context.
  std::size_t pendingCallbacks() const;

 private:
  explicit Context(std::shared_ptr<detail::ContextState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ContextState> state_;
};

}  // namespace base
