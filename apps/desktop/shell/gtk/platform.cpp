#include "apps/desktop/shell/platform.h"

#include <malloc.h>

#include "apps/desktop/shell/gtk/backend.h"
#include "apps/desktop/shell/gtk/dbus_notifications.h"

namespace desktop::shell {
namespace {

// The main thread's heap and one that every other thread shares.
constexpr int kHeapArenas = 2;

}  // namespace

void tuneAllocator() {
  // glibc gives each thread a heap of its own, up to eight per core. A large
  // fleet's list is read and parsed on call threads and freed elsewhere, so
  // every such heap keeps tens of MiB that trimming cannot hand back
  // (10,000 machines: +38 MiB after a reopen, +9 MiB with two heaps).
  mallopt(M_ARENA_MAX, kHeapArenas);
}

void useStartingConsole() {
  // A program started from a terminal writes to it already.
}

void leaveStartingConsole() {
  // The terminal's Ctrl-C is the quit by signal, as the terminal holds its
  // prompt back while the program runs.
}

std::unique_ptr<Application> newApplication(AppSettings settings) {
  return std::make_unique<gtk::GlibShellApp>(std::move(settings));
}

std::unique_ptr<NotificationService> newNotificationService(const std::string& appName) {
  return std::make_unique<gtk::DbusNotificationService>(appName);
}

}  // namespace desktop::shell
