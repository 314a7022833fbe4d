// The console a windowed program was started from, for its command line's
// answers.
#include <windows.h>

#include <cstdio>

#include "apps/desktop/shell/platform.h"

namespace desktop::shell {
namespace {

// A handle the program was given: a file, a pipe or a console. A program of
// the windowed kind started from Explorer or a console has none.
bool given(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void useStartingConsole() {
  const bool out = given(STD_OUTPUT_HANDLE);
  const bool err = given(STD_ERROR_HANDLE);
  if (out && err) return;
  // Started from Explorer or at login there is no console to attach to, and
  // the program stays without one (no window flashes up).
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out && std::freopen("CONOUT$", "w", stdout) == nullptr) return;
  if (!err) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace desktop::shell
