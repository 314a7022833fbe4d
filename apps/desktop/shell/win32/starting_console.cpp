// The console a windowed program was started from, for its command line's
// answers.
#include <windows.h>

#include <cstdio>

#include "apps/desktop/shell/platform.h"

namespace desktop::shell {
namespace {

// Set once this process has attached to its starter's console, with the
// streams it pointed there.
bool attached = false;
bool outToConsole = false;
bool errToConsole = false;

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
  attached = true;
  outToConsole = !out && std::freopen("CONOUT$", "w", stdout) != nullptr;
  errToConsole = !err && std::freopen("CONOUT$", "w", stderr) != nullptr;
}

void leaveStartingConsole() {
  if (!attached) return;
  // Streams that went to the console go nowhere from here on, as a
  // windowed program's do; a file or pipe it was given stays.
  if (outToConsole) std::freopen("NUL", "w", stdout);
  if (errToConsole) std::freopen("NUL", "w", stderr);
  FreeConsole();
  attached = outToConsole = errToConsole = false;
}

}  // namespace desktop::shell
