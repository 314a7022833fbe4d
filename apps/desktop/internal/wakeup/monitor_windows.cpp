#include "apps/desktop/internal/wakeup/monitor.h"

#include <atomic>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "apps/desktop/internal/wakeup/monitor_windows.h"
#include "pkg/base/log.h"

namespace desktop::wakeup {
namespace {

constexpr const char* kResumed = "system resumed";
constexpr const char* kNetworkChanged = "network changed";

// Posted by the interface-change callback (a thread-pool thread).
constexpr UINT kNetworkMessage = WM_APP + 1;
// Posted by Stop: the loop ends.
constexpr UINT kStopMessage = WM_APP + 2;
constexpr UINT_PTR kSettleTimer = 1;

std::mutex apiMu;
windows::InterfaceChanges api;

}  // namespace

namespace windows {

InterfaceChanges useInterfaceChanges(InterfaceChanges changes) {
  std::lock_guard lock(apiMu);
  return std::exchange(api, changes);
}

}  // namespace windows

// Everything but the flags, the window and its lock is touched only on the
// monitor's thread once it runs; Start and Stop hand over under mu.
struct Monitor::State {
  WakeFunc onWake;
  std::chrono::milliseconds settle;

  std::mutex mu;
  bool started = false;
  bool stopped = false;
  std::thread thread;
  std::atomic<bool> stopping = false;
  std::atomic<bool> listening = false;

  // The thread publishes its window and Stop reads it under windowMu, so a
  // Stop that comes while the window is made is not lost.
  std::mutex windowMu;
  std::atomic<HWND> window = nullptr;

  windows::InterfaceChanges changes;
  HANDLE subscription = nullptr;
  std::string pendingWhy;

  void run();
  void event(const char* why);
  void fire();

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static void WINAPI onInterfaceChange(void* self, MIB_IPINTERFACE_ROW* row, MIB_NOTIFICATION_TYPE type);
};

void Monitor::State::run() {
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &State::windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = windows::kWindowClass;
    return RegisterClassExW(&wc);
  }();
  // A hidden top-level window: WM_POWERBROADCAST goes to top-level windows
  // only, never to message-only ones.
  HWND made = atom == 0 ? nullptr
                        : CreateWindowExW(WS_EX_TOOLWINDOW, windows::kWindowClass, L"", WS_POPUP, 0, 0, 0, 0,
                                          nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (made == nullptr) {
    base::logf("wakeup: no window for power events (Windows error {}); resume and network changes go unnoticed",
               GetLastError());
    return;
  }
  {
    std::lock_guard lock(windowMu);
    window = made;
  }
  // Callbacks come on a thread-pool thread and only post to the window.
  const DWORD subscribed = changes.subscribe(AF_UNSPEC, &State::onInterfaceChange, this, FALSE, &subscription);
  if (subscribed != NO_ERROR) {
    subscription = nullptr;
    base::logf("wakeup: network changes go unnoticed (Windows error {})", subscribed);
  }
  listening = true;
  if (!stopping) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }
  listening = false;
  // Waits for a callback still running; none comes after it.
  if (subscription != nullptr) changes.cancel(subscription);
  {
    std::lock_guard lock(windowMu);
    window = nullptr;
  }
  DestroyWindow(made);
}

LRESULT CALLBACK Monitor::State::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_POWERBROADCAST:
      // Sent on every resume, whether or not a user is there to see it
      // (PBT_APMRESUMESUSPEND follows only for a user).
      if (wParam == PBT_APMRESUMEAUTOMATIC) self->event(kResumed);
      return TRUE;
    case kNetworkMessage:
      self->event(kNetworkChanged);
      return 0;
    case WM_TIMER:
      if (wParam != kSettleTimer) break;
      KillTimer(window, kSettleTimer);
      self->fire();
      return 0;
    case kStopMessage:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void WINAPI Monitor::State::onInterfaceChange(void* selfPtr, MIB_IPINTERFACE_ROW*, MIB_NOTIFICATION_TYPE type) {
  if (type == MibInitialNotification) return;
  auto* self = static_cast<State*>(selfPtr);
  if (HWND window = self->window) PostMessageW(window, kNetworkMessage, 0, 0);
}

void Monitor::State::event(const char* why) {
  // A resume explains the network changes around it.
  if (pendingWhy.empty() || std::string_view(why) == kResumed) pendingWhy = why;
  if (settle <= std::chrono::milliseconds::zero()) {
    fire();
    return;
  }
  // Again with the same id: the settle starts over.
  SetTimer(window, kSettleTimer, static_cast<UINT>(settle.count()), nullptr);
}

void Monitor::State::fire() {
  const std::string why = std::exchange(pendingWhy, std::string());
  if (onWake && !stopping) onWake(why);
}

Monitor::Monitor(WakeFunc onWake, std::chrono::milliseconds settle) : state_(std::make_unique<State>()) {
  state_->onWake = std::move(onWake);
  state_->settle = settle;
}

Monitor::~Monitor() { Stop(); }

void Monitor::Start() {
  std::lock_guard lock(state_->mu);
  if (state_->started || state_->stopped) return;
  state_->started = true;
  {
    std::lock_guard apiLock(apiMu);
    state_->changes = api;
  }
  state_->thread = std::thread([state = state_.get()] { state->run(); });
}

void Monitor::Stop() {
  std::lock_guard lock(state_->mu);
  if (state_->stopped) return;
  state_->stopped = true;
  if (!state_->started) return;
  {
    std::lock_guard windowLock(state_->windowMu);
    state_->stopping = true;
    // Without a window yet, the thread sees `stopping` once it has one.
    if (HWND window = state_->window) PostMessageW(window, kStopMessage, 0, 0);
  }
  state_->thread.join();
}

bool Monitor::Listening() const { return state_->listening; }

}  // namespace desktop::wakeup
