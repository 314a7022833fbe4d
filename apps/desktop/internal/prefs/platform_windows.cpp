#include <windows.h>

#include <string>
#include <vector>

#include "apps/desktop/internal/prefs/platform.h"
#include "pkg/base/env.h"
#include "pkg/base/errno_text.h"
#include "pkg/base/utf16.h"
#include "pkg/base/win32_errno.h"

namespace desktop::prefs::platform {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\..." or "\\server\share\...": a path that names its drive or share. A
// path like "\x" or "C:x" still depends on the current drive or folder.
bool isAbsolute(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && isSeparator(path[2])) return true;
  return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

}  // namespace

base::Result<std::string> userConfigDir() {
  // The roaming application-data folder. Read from Windows' own block, so an
  // empty AppData is seen as empty (the C runtime drops it).
  const std::string appData = base::env::lookup("AppData").value_or("");
  if (appData.empty()) return base::fail(base::newError("%AppData% is not defined"));
  // A relative one would put the file wherever the process happens to run.
  if (!isAbsolute(appData)) return base::fail(base::newError("%AppData% is not an absolute path"));
  return appData;
}

base::Result<std::string> homeDir() {
  // The profile folder Windows gives every session, whatever HOME says.
  std::string profile = base::env::lookup("USERPROFILE").value_or("");
  if (profile.empty()) return base::fail(base::newError("%USERPROFILE% is not defined"));
  return profile;
}

base::Result<std::string> executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      return base::fail(base::newError("GetModuleFileNameW: {}", base::errnoText(base::errnoFromWin32(::GetLastError()))));
    }
    // A full buffer means the path was cut short.
    if (n < buffer.size()) return base::narrow(std::wstring_view(buffer.data(), n));
    if (buffer.size() >= 32768) return base::fail(base::newError("GetModuleFileNameW: the path is too long"));
    buffer.resize(buffer.size() * 2);
  }
}

bool translocated() { return false; }

std::string_view os() { return "windows"; }

std::string_view arch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

std::string_view pathSeparator() { return "\\"; }

}  // namespace desktop::prefs::platform
