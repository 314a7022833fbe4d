/*
 * Starts child programs on Windows and answers small questions about handles, processes and files.
 * startProgram quotes the command line, builds the environment block, gathers the handles to pass
 * on and creates the process. It returns an owned process handle, whose raw value suits
 * exitCodeOf.
 */
#include "apps/desktop/updates/engine/process_windows.h"

#include <cstdint>

#include "pkg/base/errno_text.h"
#include "pkg/base/quote.h"
#include "pkg/base/utf16.h"
#include "pkg/base/win32_errno.h"

namespace desktop::selfupdate {

// Backslashes are held back until the next character shows whether they precede a quote: in `a\"b`
// the one backslash becomes 1 * 2 + 1 = 3 before the quote, while the one in `a\b` stays single.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Trailing backslashes meet the closing quote, so `C:\x\` must end in two, or that quote would
  // be read as part of the argument.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

int handleNumber(HANDLE h) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(h));
}

HANDLE handleFromNumber(long long number) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(number));
}

std::string lastErrorText(DWORD error) { return base::errnoText(base::errnoFromWin32(error)); }

base::Result<Started> startProgram(const std::filesystem::path& program,
                                   const std::vector<std::string>& env,
                                   const std::vector<std::string>& args, HANDLE inherit) {
  std::wstring line;
  appendQuoted(line, program.native());
  for (const std::string& arg : args) {
    line += L' ';
    appendQuoted(line, base::widen(arg));
  }
  std::wstring block;
  for (const std::string& entry : env) {
    block += base::widen(entry);
    block += L'\0';
  }
  // An extra zero after the last entry's own ends the block.
  block += L'\0';

  // Exactly the standard handles and `inherit` go to the child.
  std::vector<HANDLE> handles;
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
    // Output and error are often one handle, and a handle listed twice would make the start fail.
    bool seen = false;
    for (const HANDLE other : handles) seen = seen || other == h;
    if (!seen && ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) handles.push_back(h);
  }
  if (inherit != nullptr) {
    if (!::SetHandleInformation(inherit, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return base::fail(base::newError("start {}: {}", base::quote(program.string()), lastErrorText()));
    }
    handles.push_back(inherit);
  }
  // The first call only reports how many bytes the list needs; its failure is expected.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  // The list keeps a pointer to the array in `handles`, so that vector must stay unchanged until
  // CreateProcessW returns.
  const bool listed = !handles.empty() && ::InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                      ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                                  handles.size() * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  info.StartupInfo.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  info.StartupInfo.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  info.lpAttributeList = listed ? list : nullptr;
  PROCESS_INFORMATION process{};
  const BOOL ok = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, !handles.empty(),
                                   CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                                   block.data(), nullptr, &info.StartupInfo, &process);
  // Read before the cleanup calls below, which may overwrite it.
  const DWORD error = ::GetLastError();
  if (listed) ::DeleteProcThreadAttributeList(list);
  // Made non-inheritable again so that later children do not receive it by accident.
  if (inherit != nullptr) ::SetHandleInformation(inherit, HANDLE_FLAG_INHERIT, 0);
  if (!ok) return base::fail(base::newError("start {}: {}", base::quote(program.string()), lastErrorText(error)));
  ::CloseHandle(process.hThread);
  return Started{Handle(process.hProcess), process.dwProcessId};
}

bool isRegularFile(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself; a path that cannot be examined counts as not regular.
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

std::string quoted(const std::filesystem::path& path) { return base::quote(path.string()); }

std::optional<DWORD> exitCodeOf(HANDLE process) {
  // A zero wait tells whether the process ended; the code alone cannot, since a finished program
  // may return 259, the value of STILL_ACTIVE.
  if (::WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  return code;
}

}  // namespace desktop::selfupdate
