// The makers of platform.h that the Win32 application object answers.
#include "apps/desktop/shell/platform.h"
#include "apps/desktop/shell/win32/shell_app.h"

namespace desktop::shell {

void tuneAllocator() {
  // Nothing to tune. The C runtime's malloc takes from one Windows heap
  // for every thread (its low-fragmentation front end is on by default),
  // not from an arena per thread as glibc does, so the call threads' frees
  // are not kept in heaps of their own; and blocks of about a megabyte and
  // more (a large fleet's answer) are mapped on their own and go back to
  // the system when freed. glibc's M_ARENA_MAX and malloc_trim have no
  // counterpart to set here.
}

std::unique_ptr<Application> newApplication(AppSettings settings) {
  return std::make_unique<win32::Win32ShellApp>(std::move(settings));
}

}  // namespace desktop::shell
