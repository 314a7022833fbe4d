// A main process for the job test: starts one window process (the stand-in
// program beside it, in the mode FAKE_WINDOW_MODE says) in a job of its
// own, prints that process's id, and waits to be killed.
#include <windows.h>

#include <cstdio>

#include "apps/desktop/shell/win32/window_process.h"

int main() {
  wchar_t self[MAX_PATH];
  std::wstring path(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"fake_window_program.exe";
  HANDLE job = desktop::shell::win32::newWindowProcessJob();
  auto started = desktop::shell::win32::startWindowProcess(path, job);
  if (!started) {
    std::printf("error %s\n", started.error().message().c_str());
    return 1;
  }
  std::printf("%lu\n", static_cast<unsigned long>(started->id));
  std::fflush(stdout);
  Sleep(60000);
  return 0;
}
