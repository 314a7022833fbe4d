/*
 * Reads the user SID from a process's access token and returns it as text; both public functions
 * go through one helper, and a step that fails yields an empty string.
 */
#include "apps/desktop/shell/win32/session_user.h"

#include <sddl.h>

#include <vector>

namespace desktop::shell::win32 {

namespace {

std::wstring tokenUserSid(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // This call passes no buffer, so it is expected to fail, but it stores the needed byte count in
  // size; a count of zero skips the second call.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::wstring out;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
      out = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return out;
}

}  // namespace

std::wstring currentUserSid() { return tokenUserSid(GetCurrentProcess()); }

std::wstring processUserSid(DWORD processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) return {};
  std::wstring sid = tokenUserSid(process);
  CloseHandle(process);
  return sid;
}

}  // namespace desktop::shell::win32
