#include "pkg/base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace base {
namespace detail {

class DeadlineTimer;
const Error& deadlineExceededError();

// The shared state of one context. Callbacks run outside the mutex, one at a
// time, on the thread that ends the context; `running` tells removers which
// callback is in progress and on which thread, so that a removal from inside
// that very callback does not wait for itself.
struct ContextState {
  explicit ContextState(bool endable, std::optional<Clock::time_point> until)
      : canEnd(endable), deadline(until) {}
  ~ContextState();

  void end(const Error& why);
  Error error() const {
    std::lock_guard lock(mutex);
    return err;
  }
  std::uint64_t addCallback(std::function<void()>& fn);  // 0: ran at once
  void removeCallback(std::uint64_t id);

  const bool canEnd;  // false for background(): nothing is ever stored
  const std::optional<Clock::time_point> deadline;

  mutable std::mutex mutex;
  std::condition_variable changed;  // the context ended, or a callback run finished
  Error err;
  std::map<std::uint64_t, std::function<void()>> callbacks;  // in registration order
  std::uint64_t nextId = 1;
  std::uint64_t runningId = 0;
  std::thread::id runningThread;
  DoneCallback parentLink;                  // this context's callback on its parent
  std::shared_ptr<DeadlineTimer> timer;     // set while a deadline is pending
  std::uint64_t timerId = 0;
};

// One thread for the whole process fires every pending deadline. It starts
// with the first deadline and is stopped and joined when the process exits.
class DeadlineTimer {
 public:
  static std::shared_ptr<DeadlineTimer> instance() {
    // The holder stops the thread at exit; contexts keep the object itself
    // alive for as long as they may still remove their entry.
    struct Holder {
      std::shared_ptr<DeadlineTimer> timer = std::make_shared<DeadlineTimer>();
      ~Holder() { timer->stop(); }
    };
    static Holder holder;
    return holder.timer;
  }

  ~DeadlineTimer() { stop(); }

  std::uint64_t add(Clock::time_point when, std::weak_ptr<ContextState> target) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextId_++;
    entries_.emplace(Key{when, id}, std::move(target));
    whenById_.emplace(id, when);
    if (!thread_.joinable() && !stopping_) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
    return id;
  }

  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = whenById_.find(id);
    if (it == whenById_.end()) return;
    entries_.erase(Key{it->second, id});
    whenById_.erase(it);
  }

  void stop() {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      thread = std::move(thread_);
    }
    wake_.notify_one();
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // exit() called from a deadline callback
    } else {
      thread.join();
    }
  }

 private:
  using Key = std::pair<Clock::time_point, std::uint64_t>;

  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (entries_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = entries_.begin();
      // A copy: the entry may be removed while this thread waits.
      const Clock::time_point when = first->first.first;
      if (when > Clock::now()) {
        wake_.wait_until(lock, when);
        continue;
      }
      std::weak_ptr<ContextState> target = std::move(first->second);
      whenById_.erase(first->first.second);
      entries_.erase(first);
      lock.unlock();
      if (auto state = target.lock()) state->end(deadlineExceededError());
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<Key, std::weak_ptr<ContextState>> entries_;
  std::map<std::uint64_t, Clock::time_point> whenById_;
  std::uint64_t nextId_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

ContextState::~ContextState() {
  // Nobody else holds this state any more, so no lock is needed; the parent
  // may still be about to run our link, which then finds nothing to end.
  parentLink.reset();
  if (timer) timer->remove(timerId);
}

void ContextState::end(const Error& why) {
  std::unique_lock lock(mutex);
  if (err) return;
  err = why;
  DoneCallback link = std::move(parentLink);
  std::shared_ptr<DeadlineTimer> pendingTimer = std::move(timer);
  const std::uint64_t pendingTimerId = timerId;
  changed.notify_all();
  while (!callbacks.empty()) {
    auto first = callbacks.begin();
    std::function<void()> fn = std::move(first->second);
    runningId = first->first;
    runningThread = std::this_thread::get_id();
    callbacks.erase(first);
    lock.unlock();
    fn();
    fn = nullptr;  // captured state goes away outside the lock too
    lock.lock();
    runningId = 0;
    changed.notify_all();
  }
  lock.unlock();
  // An ended context no longer needs its parent or its deadline.
  link.reset();
  if (pendingTimer) pendingTimer->remove(pendingTimerId);
}

std::uint64_t ContextState::addCallback(std::function<void()>& fn) {
  {
    std::lock_guard lock(mutex);
    if (!err) {
      const std::uint64_t id = nextId++;
      callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void ContextState::removeCallback(std::uint64_t id) {
  std::unique_lock lock(mutex);
  if (callbacks.erase(id) > 0) return;
  if (runningId == id && runningThread != std::this_thread::get_id()) {
    changed.wait(lock, [&] { return runningId != id; });
  }
}

}  // namespace detail

using detail::ContextState;

namespace {

const Error& canceledError() {
  static const Error err = Error::make<Canceled>();
  return err;
}

}  // namespace

namespace detail {

const Error& deadlineExceededError() {
  static const Error err = Error::make<DeadlineExceeded>();
  return err;
}

}  // namespace detail

DoneCallback::DoneCallback(std::shared_ptr<ContextState> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

DoneCallback::DoneCallback(DoneCallback&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

DoneCallback& DoneCallback::operator=(DoneCallback&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

DoneCallback::~DoneCallback() { reset(); }

void DoneCallback::reset() {
  std::shared_ptr<ContextState> state = std::move(state_);
  const std::uint64_t id = std::exchange(id_, 0);
  if (state && id != 0) state->removeCallback(id);
}

Context Context::background() {
  static const std::shared_ptr<ContextState> root = std::make_shared<ContextState>(false, std::nullopt);
  return Context(root);
}

std::pair<Context, CancelFunc> Context::withCancel(const Context& parent) {
  return withDeadline(parent, Clock::time_point::max());
}

std::pair<Context, CancelFunc> Context::withDeadline(const Context& parent, Clock::time_point deadline) {
  std::optional<Clock::time_point> own;
  if (deadline != Clock::time_point::max()) own = deadline;
  const std::optional<Clock::time_point> inherited = parent.deadline();
  if (inherited && own && *inherited <= *own) own.reset();  // the parent ends first anyway

  auto child = std::make_shared<ContextState>(true, own ? own : inherited);

  // The parent holds only a weak reference, so a child that is dropped
  // without being cancelled is freed and unregisters itself. The raw parent
  // pointer is safe: the link only runs from the parent's own end().
  std::weak_ptr<ContextState> weak = child;
  ContextState* parentState = parent.state_.get();
  DoneCallback link = parent.onDone([weak, parentState] {
    if (auto state = weak.lock()) state->end(parentState->error());
  });
  {
    std::lock_guard lock(child->mutex);
    if (!child->err) child->parentLink = std::move(link);
  }
  link.reset();  // still set only when the parent ended meanwhile on another thread

  if (own) {
    if (*own <= Clock::now()) {
      child->end(detail::deadlineExceededError());
    } else {
      auto timer = detail::DeadlineTimer::instance();
      std::lock_guard lock(child->mutex);
      if (!child->err) {
        child->timerId = timer->add(*own, child);
        child->timer = std::move(timer);
      }
    }
  }
  CancelFunc cancel = [child] { child->end(canceledError()); };
  return {Context(child), std::move(cancel)};
}

std::pair<Context, CancelFunc> Context::withTimeout(const Context& parent, Clock::duration timeout) {
  return withDeadline(parent, Clock::now() + timeout);
}

bool Context::done() const { return static_cast<bool>(state_->error()); }

Error Context::err() const { return state_->error(); }

std::optional<Clock::time_point> Context::deadline() const { return state_->deadline; }

bool Context::waitFor(Clock::duration timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return static_cast<bool>(state_->err); });
}

void Context::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return static_cast<bool>(state_->err); });
}

std::size_t Context::pendingCallbacks() const {
  std::lock_guard lock(state_->mutex);
  return state_->callbacks.size();
}

DoneCallback Context::onDone(std::function<void()> fn) const {
  if (!state_->canEnd) return DoneCallback();
  const std::uint64_t id = state_->addCallback(fn);
  if (id == 0) return DoneCallback();
  return DoneCallback(state_, id);
}

}  // namespace base
