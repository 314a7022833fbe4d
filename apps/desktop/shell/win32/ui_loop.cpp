/*
 * Runs work on the thread that created the loop, using a hidden window as the target for posted
 * work and timers. A UiPoster on another thread appends to a shared, locked queue and posts one
 * message; the window procedure then runs the queued batch. Posters share ownership of the queue,
 * so they may outlive the loop, whose destructor clears the window handle to make later posts do
 * nothing. Timers have no lock and belong to the loop's thread.
 */
#include "apps/desktop/shell/win32/ui_loop.h"

#include <deque>
#include <mutex>
#include <utility>

namespace desktop::shell::win32 {

namespace {

constexpr const wchar_t* kWindowClass = L"FernhollowUiLoop";
// Posted once for a batch of queued work.
constexpr UINT kRunPostedMessage = WM_APP + 20;

}  // namespace

struct UiPoster::Queue {
  std::mutex mu;
  std::deque<std::function<void()>> work;
  HWND window = nullptr;  // nullptr once the loop is gone
  bool signalled = false;  // a kRunPostedMessage is on its way
};

void UiPoster::operator()(std::function<void()> fn) const {
  if (!queue_ || !fn) return;
  std::lock_guard lock(queue_->mu);
  if (queue_->window == nullptr) return;
  queue_->work.push_back(std::move(fn));
  if (queue_->signalled) return;
  // One message per batch keeps the thread's message queue (10,000 at
  // most) clear of a flood of posts.
  queue_->signalled = PostMessageW(queue_->window, kRunPostedMessage, 0, 0) != FALSE;
}

UiLoop::UiLoop() : poster_(std::make_shared<UiPoster::Queue>()) {
  // The class is registered once per process and shared by later loops. If that fails, the queue's
  // window stays null and posted work is dropped.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &UiLoop::windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc);
  }();
  if (atom == 0) return;
  window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
  std::lock_guard lock(poster_.queue_->mu);
  poster_.queue_->window = window_;
}

UiLoop::~UiLoop() {
  // Declared outside the lock's scope so that the dropped functions are destroyed after the mutex
  // is released. Their captures may post again on destruction, which would deadlock on a held
  // mutex.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(poster_.queue_->mu);
    poster_.queue_->window = nullptr;
    dropped.swap(poster_.queue_->work);
  }
  for (const auto& [id, fn] : timers_) KillTimer(window_, id);
  timers_.clear();
  if (window_ != nullptr) DestroyWindow(window_);
}

UiLoop::TimerId UiLoop::addTimeout(std::chrono::milliseconds after, std::function<void()> fn) {
  const UINT_PTR id = nextTimer_++;
  // A negative delay such as -5 ms becomes 0 here; cast to UINT it would turn into a wait of
  // weeks.
  const auto ms = after.count() < 0 ? 0 : after.count();
  if (window_ == nullptr || SetTimer(window_, id, static_cast<UINT>(ms), nullptr) == 0) {
    // Without a timer the work would never run: it runs from the loop now.
    post(std::move(fn));
    return id;
  }
  timers_.emplace(id, std::move(fn));
  return id;
}

void UiLoop::cancelTimeout(TimerId id) {
  const auto it = timers_.find(static_cast<UINT_PTR>(id));
  if (it == timers_.end()) return;
  KillTimer(window_, it->first);
  timers_.erase(it);
}

void UiLoop::run() {
  MSG msg;
  while (!stopped_) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // 0 means WM_QUIT and -1 an error; both end the loop for good.
    if (got == 0 || got == -1) {
      stopped_ = true;
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void UiLoop::stop() {
  stopped_ = true;
  // Wakes GetMessageW when stop() came from outside a message.
  if (window_ != nullptr) PostMessageW(window_, WM_NULL, 0, 0);
}

// Pumps messages while waiting, so posted work and timers can make done() true. The condition is
// tested before the clock, so one that already holds succeeds even with a zero timeout.
bool UiLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  MSG msg;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // for the outer loop
        return done();
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      continue;
    }
    // Reached only with the message queue drained. Sleeps until new input or the deadline, then
    // the condition is tested again.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
  }
  return true;
}

void UiLoop::runPosted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(poster_.queue_->mu);
    batch.swap(poster_.queue_->work);
    // Reset under the same lock as the swap: work posted while the batch runs lands in the next
    // batch and sends its own message. The functions run unlocked, so they may post.
    poster_.queue_->signalled = false;
  }
  for (auto& fn : batch) fn();
}

LRESULT CALLBACK UiLoop::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<UiLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // While CreateWindowExW is still running, window_ is not yet set, so creation messages get the
  // default handling.
  if (self == nullptr || self->window_ != window) return DefWindowProcW(window, message, wParam, lParam);
  return self->onMessage(message, wParam, lParam);
}

LRESULT UiLoop::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kRunPostedMessage:
      runPosted();
      return 0;
    case WM_TIMER: {
      const auto it = timers_.find(wParam);
      // KillTimer leaves a WM_TIMER already in the queue, so one may arrive for a cancelled timer.
      if (it == timers_.end()) return 0;
      KillTimer(window_, wParam);
      // Win32 timers repeat, so this one is killed and erased before its function runs. Moving the
      // function out first lets it add or cancel timers without destroying itself.
      std::function<void()> fn = std::move(it->second);
      timers_.erase(it);
      fn();
      return 0;
    }
    case WM_QUERYENDSESSION:
      // The quit comes with WM_ENDSESSION, once every program has agreed.
      return TRUE;
    case WM_ENDSESSION:
      if (wParam != FALSE && sessionEnd_) sessionEnd_();
      return 0;
    default:
      return DefWindowProcW(window_, message, wParam, lParam);
  }
}

}  // namespace desktop::shell::win32
