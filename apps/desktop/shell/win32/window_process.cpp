/*
 * Builds the pipes, the environment block and the command line for a child process, starts it
 * suspended, puts it in a job and lets it run. startWindowProcess writes the child's two pipe
 * handles as decimal text into one environment entry, and parsePipeHandles turns such text back
 * into handles on the other side. The job comes from newWindowProcessJob and may be null, in which
 * case the start goes ahead without one. Two Handles lists own the pipe ends, so an early return
 * closes whatever was made so far.
 */
#include "apps/desktop/shell/win32/window_process.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cwctype>
#include <vector>

#include "apps/desktop/shell/win32/windows_error.h"
#include "apps/desktop/shell/window_protocol.h"
#include "pkg/base/log.h"
#include "pkg/base/utf16.h"

namespace desktop::shell::win32 {

namespace {

// What a window message needs at most in one go; the reader takes 64 KiB.
constexpr DWORD kPipeBuffer = 64 * 1024;

// Compares the whole prefix, underscore included, so "fernhollow_profile=p" matches while
// "FERNHOLLOWX=1" fails at the X.
bool settingOfThisProgram(std::wstring_view entry) {
  constexpr std::wstring_view kPrefix = L"FERNHOLLOW_";
  if (entry.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::towupper(entry[i]) != kPrefix[i]) return false;
  }
  return true;
}

// Closes what it holds unless released.
struct Handles {
  std::vector<HANDLE> held;
  ~Handles() {
    for (HANDLE h : held) {
      if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  }
};

// Must come straight after the failing call, since a later Windows call may overwrite the thread's
// error code. In a return statement the text is built before the Handles destructors call
// CloseHandle.
base::Error lastError(std::string_view what) {
  return base::newError("{}: {}", what, windowsErrorText(GetLastError()));
}

}  // namespace

std::wstring windowEnvironment(const wchar_t* block, std::wstring_view extra) {
  std::wstring out;
  for (const wchar_t* p = block; p != nullptr && *p != L'\0';) {
    const std::wstring_view entry(p);
    // "=C:=C:\..." entries (each drive's folder) are kept as they are.
    if (!settingOfThisProgram(entry)) {
      out.append(entry);
      out.push_back(L'\0');
    }
    // Steps over the entry and its terminator; an empty entry at the new position marks the end of
    // the block.
    p += entry.size() + 1;
  }
  if (!extra.empty()) {
    out.append(extra);
    out.push_back(L'\0');
  }
  // The result has nulls inside it, so its length is size(), not the distance to the first null.
  out.push_back(L'\0');
  return out;
}

std::optional<std::pair<HANDLE, HANDLE>> parsePipeHandles(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto number = [](std::string_view part) -> std::optional<std::uintptr_t> {
    std::uintptr_t v = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // from_chars stops at the first character it cannot use, so the end check turns down "4,8,12"
    // (the second part is "8,12") and "0x4" (stops at the x). Zero is refused because it would be
    // a null handle.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || v == 0) return std::nullopt;
    return v;
  };
  const auto read = number(text.substr(0, comma));
  const auto write = number(text.substr(comma + 1));
  if (!read || !write) return std::nullopt;
  return std::pair{reinterpret_cast<HANDLE>(*read), reinterpret_cast<HANDLE>(*write)};
}

HANDLE newWindowProcessJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) {
    base::logf("shell: cannot make the window processes' job ({}); they may outlive this process",
               windowsErrorText(GetLastError()));
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    base::logf("shell: cannot set the window processes' job up ({}); they may outlive this process",
               windowsErrorText(GetLastError()));
    // A job without the kill-on-close limit would not end its processes, so it is given up and the
    // caller sees the same nullptr as when none could be made.
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

base::Result<WindowProcess> startWindowProcess(const std::wstring& program, HANDLE job) {
  Handles ours;     // closed on failure; released on success
  Handles theirs;   // the child's ends: always closed here once it has them
  HANDLE childRead = nullptr, ourWrite = nullptr, ourRead = nullptr, childWrite = nullptr;
  // Made uninheritable; only the child's ends are made inheritable, and
  // only for the one CreateProcessW that names them.
  if (!CreatePipe(&childRead, &ourWrite, nullptr, kPipeBuffer)) return base::fail(lastError("cannot make a pipe"));
  theirs.held.push_back(childRead);
  ours.held.push_back(ourWrite);
  if (!CreatePipe(&ourRead, &childWrite, nullptr, kPipeBuffer)) return base::fail(lastError("cannot make a pipe"));
  theirs.held.push_back(childWrite);
  ours.held.push_back(ourRead);
  std::vector<HANDLE> inherited{childRead, childWrite};
  // Its log lines go where this program's go.
  HANDLE errorOut = nullptr;
  // The duplicate is inheritable from the start, which leaves the flag on this program's own error
  // handle as it was. With no usable handle the child starts without redirected output.
  const HANDLE stdErr = GetStdHandle(STD_ERROR_HANDLE);
  if (stdErr != nullptr && stdErr != INVALID_HANDLE_VALUE &&
      DuplicateHandle(GetCurrentProcess(), stdErr, GetCurrentProcess(), &errorOut, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    theirs.held.push_back(errorOut);
    inherited.push_back(errorOut);
  } else {
    errorOut = nullptr;
  }
  // A handle in the attribute list must also be inheritable, or CreateProcessW fails.
  for (HANDLE h : {childRead, childWrite}) {
    if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return base::fail(lastError("cannot hand the pipe over"));
    }
  }

  SIZE_T size = 0;
  // Expected to fail: with a null list it just reports the bytes needed in size.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<std::byte> listBytes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return base::fail(lastError("cannot list the handles"));
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } listGuard{list};
  // The list keeps a pointer to the vector's elements, so inherited must not change or go away
  // before CreateProcessW has run. listGuard is declared after both buffers and is therefore
  // destroyed before them.
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return base::fail(lastError("cannot list the handles"));
  }

  // An inherited handle has the same value in the child, so numbers written here, such as "4,8",
  // work there unchanged.
  const std::string pipe = fmt::format("{},{}", reinterpret_cast<std::uintptr_t>(childRead),
                                       reinterpret_cast<std::uintptr_t>(childWrite));
  wchar_t* current = GetEnvironmentStringsW();
  std::wstring environment =
      windowEnvironment(current, base::widen(std::string(windowproto::kPipeVariable) + "=" + pipe));
  if (current != nullptr) FreeEnvironmentStringsW(current);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = list;
  if (errorOut != nullptr) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdError = errorOut;
    si.StartupInfo.hStdOutput = errorOut;
  }
  // The quotes keep a path with spaces together as one argument. The string is a modifiable copy
  // because CreateProcessW may write into its command line.
  std::wstring commandLine = L"\"" + program + L"\"";
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so nothing it starts escapes it.
  const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, environment.data(), nullptr,
                      &si.StartupInfo, &pi)) {
    return base::fail(base::newError("{}", windowsErrorText(GetLastError())));
  }
  if (job != nullptr && !AssignProcessToJobObject(job, pi.hProcess)) {
    base::logf("shell: window process {} is not in the job ({}); it may outlive this process", pi.dwProcessId,
               windowsErrorText(GetLastError()));
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  // Ownership of ourRead and ourWrite passes to the result. The child's ends are still closed on
  // return; if childWrite stayed open here, reading ourRead would not report the end of the pipe
  // when the child exits.
  ours.held.clear();
  return WindowProcess{pi.hProcess, pi.dwProcessId, ourRead, ourWrite};
}

}  // namespace desktop::shell::win32
