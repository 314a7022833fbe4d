// Windows' error codes as text for log lines and error values.
#pragma once

#include <windows.h>

#include <string>

namespace desktop::shell::win32 {

// The system's message for a GetLastError() code without its final stop
// and line break, or "Windows error N" when it has none.
std::string windowsErrorText(DWORD error);

}  // namespace desktop::shell::win32
