/*
 * Fetches the system's message for an error code, converts it with base::narrow and trims it to
 * fit inside a longer sentence.
 */
#include "apps/desktop/shell/win32/windows_error.h"

#include <fmt/format.h>

#include "pkg/base/utf16.h"

namespace desktop::shell::win32 {

std::string windowsErrorText(DWORD error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the function stores a new buffer's address in text, hence the cast, and
  // LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are passed.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n != 0 && text != nullptr) out = base::narrow(std::wstring_view(text, n));
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) out.pop_back();
  if (out.empty()) return fmt::format("Windows error {}", error);
  // Lower case first letter, as the rest of the program's error texts.
  if (out.size() > 1 && out[0] >= 'A' && out[0] <= 'Z' && !(out[1] >= 'A' && out[1] <= 'Z')) out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

}  // namespace desktop::shell::win32
