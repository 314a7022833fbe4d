// The console's control events as a quit: Ctrl-C and Ctrl-Break in the
// console the program was started from, the close of that console window,
// and the logoff and shutdown a console program hears. Windows calls the
// handler on a thread of its own.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>

namespace desktop::shell::win32 {

// How long the handler holds Windows back after a close, logoff or
// shutdown: Windows ends the process once it returns, and gives it about
// 5 s in all.
inline constexpr std::chrono::milliseconds kConsoleCloseWait{4000};

// While alive, a control event calls `quit` (on Windows' thread: it posts
// the quit to the UI thread). For a close, logoff or shutdown the handler
// then calls `waitForEnd(kConsoleCloseWait)`, which returns once the quit
// has ended or the time is up. One at a time in a process.
class ConsoleQuit {
 public:
  ConsoleQuit(std::function<void()> quit, std::function<void(std::chrono::milliseconds)> waitForEnd);
  ~ConsoleQuit();
  ConsoleQuit(const ConsoleQuit&) = delete;
  ConsoleQuit& operator=(const ConsoleQuit&) = delete;

  // What the installed handler does with one event: TRUE when it was
  // taken as a quit, FALSE for events that are not (the next handler, or
  // Windows' default, gets them). Any thread.
  static BOOL handle(DWORD event);

 private:
  static BOOL WINAPI handler(DWORD event);
  bool installed_ = false;
};

}  // namespace desktop::shell::win32
