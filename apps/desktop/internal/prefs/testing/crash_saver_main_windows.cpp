// desktop_prefs_crash_saver.exe: the saving child of the crash test on
// Windows, which has no fork. It reports on its standard output.
#include <windows.h>

#include "apps/desktop/internal/prefs/testing/saver.h"

int main() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  desktop::prefs::testing::runSaver([out](char c) {
    DWORD written = 0;
    ::WriteFile(out, &c, 1, &written, nullptr);
  });
}
