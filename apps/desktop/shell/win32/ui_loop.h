// The UI thread's message loop on Win32: work posted from any thread, one-
// shot timers and the session's end, all through one hidden top-level
// window of the thread. A window rather than thread messages: the modal
// loops of a tray menu dispatch window messages but drop thread messages,
// and only top-level windows hear WM_QUERYENDSESSION and WM_ENDSESSION.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace desktop::shell::win32 {

// Runs work on a UI thread's loop from any thread; work posted after the
// loop is gone is dropped. Copies share one queue.
class UiPoster {
 public:
  void operator()(std::function<void()> fn) const;

 private:
  friend class UiLoop;
  struct Queue;
  explicit UiPoster(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<Queue> queue_;
};

class UiLoop {
 public:
  using TimerId = std::uint64_t;

  // Makes the loop's window on the calling thread, which becomes its UI
  // thread. ready() tells whether Windows made it.
  UiLoop();
  ~UiLoop();
  UiLoop(const UiLoop&) = delete;
  UiLoop& operator=(const UiLoop&) = delete;

  bool ready() const { return window_ != nullptr; }
  HWND window() const { return window_; }

  // Queues fn to run from the loop, after what is queued already. Any thread.
  void post(std::function<void()> fn) const { poster_(std::move(fn)); }
  UiPoster poster() const { return poster_; }

  // Runs fn once from the loop `after` from now. UI thread. Never 0.
  TimerId addTimeout(std::chrono::milliseconds after, std::function<void()> fn);
  // Cancels a timeout that has not run; 0 and spent ids are ignored. UI thread.
  void cancelTimeout(TimerId id);

  // Runs the loop until stop(); returns at once when stop() came first.
  // A WM_QUIT posted to the thread stops it too. UI thread.
  void run();
  // Makes run() return once the message at hand is handled. UI thread.
  void stop();
  bool stopped() const { return stopped_; }
  // Handles the messages that come until `done` holds or `timeout` passed;
  // true when `done` held. For waits that must not return to the caller
  // (the session's end). UI thread.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Called on the UI thread when the session ends (WM_ENDSESSION with
  // TRUE): Windows may end the process once it has returned, so it does
  // its work before returning.
  void onSessionEnd(std::function<void()> fn) { sessionEnd_ = std::move(fn); }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void runPosted();

  HWND window_ = nullptr;
  UiPoster poster_;
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR nextTimer_ = 1;
  bool stopped_ = false;
  std::function<void()> sessionEnd_;
};

}  // namespace desktop::shell::win32
