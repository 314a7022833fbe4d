/*
 * Starts a child with CreateProcessW, having built its environment block and command line as
 * single wide strings. Its output goes to two numbered files through inherited handles. The call
 * blocks until the child ends or the timeout passes, then reads both files back.
 */
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "apps/desktop/updates/engine/process_windows.h"
#include "apps/desktop/updates/testing/process.h"
#include "pkg/base/utf16.h"

namespace desktop::updates::testing {
namespace {

using desktop::selfupdate::appendQuoted;

// The handle is inheritable, which the child needs to use it. Append-only access makes each write
// land at the file's end, so programs sharing the file do not overwrite one another.
HANDLE createOutput(const std::filesystem::path& path) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Shared for writing: the programs this one starts keep writing there.
  return ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::filesystem::path& outputDir, std::chrono::milliseconds timeout) {
  static std::atomic<int> serial{0};
  const int n = ++serial;
  const auto outPath = outputDir / ("process-" + std::to_string(n) + ".out");
  const auto errPath = outputDir / ("process-" + std::to_string(n) + ".err");

  std::wstring block;
  if (wchar_t* current = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = current; *e != L'\0'; e += std::wcslen(e) + 1) {
      const std::string entry = base::narrow(e);
      // The search starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose name
      // begins with an equals sign; here the name is "=C:".
      const std::string name = entry.substr(0, entry.find('=', 1));
      bool replaced = false;
      for (const std::string& extra : env) replaced = replaced || extra.substr(0, extra.find('=')) == name;
      if (!replaced) (block += e) += L'\0';
    }
    ::FreeEnvironmentStringsW(current);
  }
  for (const std::string& extra : env) (block += base::widen(extra)) += L'\0';
  // An empty string ends the block: A=1 and B=2 are stored as "A=1\0B=2\0\0".
  block += L'\0';
  std::wstring line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += L' ';
    appendQuoted(line, base::widen(arg));
  }

  const HANDLE out = createOutput(outPath);
  const HANDLE err = createOutput(errPath);
  STARTUPINFOW info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = nullptr;
  info.hStdOutput = out;
  info.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::wstring program = base::widen(argv.at(0));
  // CreateProcessW may write to the command line, hence the mutable line.data(). The child has its
  // own copies of the output handles, so this process closes its pair whether or not the start
  // succeeded.
  const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &info, &process);
  ::CloseHandle(out);
  ::CloseHandle(err);
  if (!started) throw std::runtime_error("runProcess: cannot start " + argv[0]);
  ::CloseHandle(process.hThread);

  ProcessResult result;
  // TerminateProcess only begins the ending, so the second wait is needed before the files are
  // read. exitCode stays -1 here, not the 1 passed on.
  if (::WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    result.timedOut = true;
  } else {
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
    result.exitCode = static_cast<int>(code);
  }
  ::CloseHandle(process.hProcess);
  result.outPath = outPath;
  result.errPath = errPath;
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

}  // namespace desktop::updates::testing
