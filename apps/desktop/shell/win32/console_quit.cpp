/*
 * Turns console control events into calls of a quit function. Windows' handler takes no pointer of
 * the caller's, so the functions live in one process-wide slot, whose mutex orders the
 * constructor, the destructor and the handler's thread.
 */
#include "apps/desktop/shell/win32/console_quit.h"

#include <mutex>
#include <utility>

namespace desktop::shell::win32 {

namespace {

struct Slot {
  std::mutex mu;
  std::function<void()> quit;
  std::function<void(std::chrono::milliseconds)> waitForEnd;
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

ConsoleQuit::ConsoleQuit(std::function<void()> quit, std::function<void(std::chrono::milliseconds)> waitForEnd) {
  {
    // Filled before the handler is installed, so that an event arriving at once finds its quit.
    std::lock_guard lock(slot().mu);
    slot().quit = std::move(quit);
    slot().waitForEnd = std::move(waitForEnd);
  }
  installed_ = SetConsoleCtrlHandler(&ConsoleQuit::handler, TRUE) != FALSE;
}

ConsoleQuit::~ConsoleQuit() {
  if (installed_) SetConsoleCtrlHandler(&ConsoleQuit::handler, FALSE);
  // Under the lock: a handler running now finishes its quit call before
  // the application it posts to goes.
  std::lock_guard lock(slot().mu);
  slot().quit = nullptr;
  slot().waitForEnd = nullptr;
}

BOOL WINAPI ConsoleQuit::handler(DWORD event) { return handle(event); }

BOOL ConsoleQuit::handle(DWORD event) {
  bool waits = false;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      waits = true;
      break;
    default:
      return FALSE;
  }
  std::function<void(std::chrono::milliseconds)> waitForEnd;
  {
    std::lock_guard lock(slot().mu);
    // No ConsoleQuit is alive, so the event goes on to the next handler.
    if (!slot().quit) return FALSE;
    slot().quit();
    // Copied, since the destructor may clear the slot while the handler waits.
    if (waits) waitForEnd = slot().waitForEnd;
  }
  // Outside the lock: the application's end unregisters this handler.
  if (waitForEnd) waitForEnd(kConsoleCloseWait);
  return TRUE;
}

}  // namespace desktop::shell::win32
