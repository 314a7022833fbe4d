// The process environment is Windows' own block: the C runtime keeps a copy
// in which an empty value cannot exist (assigning "" removes the variable),
// so values are read from the block itself. Writes go to both, so C runtime
// readers (libcurl's proxy variables, the runtime's TZ) stay in step.
#include <windows.h>

#include <stdlib.h>

#include "pkg/base/env.h"
#include "pkg/base/utf16.h"

namespace base::env {

std::optional<std::string> lookup(const std::string& name) {
  const std::wstring wideName = widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);  // n counts the terminating zero when the buffer was short
  }
}

void set(const std::string& name, const std::string& value) {
  const std::wstring wideName = widen(name);
  const std::wstring wideValue = widen(value);
  // The runtime's copy cannot hold an empty value: there it is absent.
  ::_wputenv((wideName + L"=" + wideValue).c_str());
  ::SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str());
}

void unset(const std::string& name) {
  const std::wstring wideName = widen(name);
  ::_wputenv((wideName + L"=").c_str());
  ::SetEnvironmentVariableW(wideName.c_str(), nullptr);
}

}  // namespace base::env
