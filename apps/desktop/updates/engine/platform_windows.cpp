/*
 * Supplies the Windows side of the platform queries: the names are fixed at compile time, while
 * the executable's path is asked of the system on each call.
 */
#include <windows.h>

#include <string>

#include "apps/desktop/updates/engine/platform.h"
#include "pkg/base/win32_errno.h"
#include "pkg/base/errno_text.h"

namespace desktop::selfupdate {

std::string runningPlatform() { return "windows"; }

std::string runningArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "386";
#endif
}

base::Result<std::filesystem::path> runningExecutable() {
  // The path can pass MAX_PATH; the buffer grows until it holds it.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      return base::fail(base::newError("cannot find the running executable: {}",
                                       base::errnoText(base::errnoFromWin32(::GetLastError()))));
    }
    // A result equal to the buffer's size means the path was cut off: with room for 260, a result
    // of 260 is retried with 520, while 259 or less fits.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace desktop::selfupdate
