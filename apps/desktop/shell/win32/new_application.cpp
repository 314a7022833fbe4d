// The makers of platform.h that the Win32 application object answers.
#include "apps/desktop/shell/platform.h"
#include "apps/desktop/shell/win32/shell_app.h"

namespace desktop::shell {

void tuneAllocator() {
  // Nothing to tune. The C runtime's malloc takes from one process heap
  // (Windows' low-fragmentation heap, on by default), not from a heap per
  // thread as glibc does, so the call threads' frees are not kept in heaps
  // of their own; and blocks of 512 KiB or more are mapped on their own and
  // go back to the system when freed. glibc's M_ARENA_MAX has no
  // counterpart here.
}

std::unique_ptr<Application> newApplication(AppSettings settings) {
  return std::make_unique<win32::Win32ShellApp>(std::move(settings));
}

}  // namespace desktop::shell
