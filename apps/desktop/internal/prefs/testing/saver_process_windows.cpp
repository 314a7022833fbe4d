/*
 * Starts the saver as a separate program whose standard output is a pipe, since its main writes
 * each report byte there. The parent drops its writing end once the child has started, so next()
 * gives buffered reports first and 0 after the process has ended. The process handle stays open
 * until the destructor, because kill() needs it to wait and to read the exit status.
 */
#include <windows.h>

#include <filesystem>

#include "apps/desktop/internal/prefs/testing/saver.h"

namespace desktop::prefs::testing {
namespace {

// The exit status TerminateProcess gives, told apart from the saver's own.
constexpr UINT kKilled = 0xDEAD;

std::filesystem::path saverProgram() {
  // 32768 characters hold the longest path Windows allows; the resize then cuts the buffer to the
  // length returned.
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return std::filesystem::path(self).parent_path() / L"desktop_prefs_crash_saver.exe";
}

}  // namespace

struct SaverProcess::Impl {
  PROCESS_INFORMATION process{};
  HANDLE progress = INVALID_HANDLE_VALUE;  // the reading end of its standard output
  bool ended = false;
};

std::unique_ptr<SaverProcess> SaverProcess::start(std::string* why) {
  // Both pipe ends are created inheritable; the reading one is then taken back, so that the child
  // gets only the end it writes to.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = INVALID_HANDLE_VALUE;
  HANDLE write = INVALID_HANDLE_VALUE;
  if (!::CreatePipe(&read, &write, &inheritable, 0)) {
    *why = "CreatePipe failed: " + std::to_string(::GetLastError());
    return nullptr;
  }
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  // Its log lines (one per save) go nowhere.
  const HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = write;
  startup.hStdError = nul;
  const std::filesystem::path program = saverProgram();
  // Quoted for folders with spaces, and held in a writable string because CreateProcessW may
  // change its command line.
  std::wstring commandLine = L"\"" + program.wstring() + L"\"";
  auto impl = std::make_unique<Impl>();
  // No environment given: the child gets this process's, as the tests set it.
  const bool started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &impl->process) != 0;
  // Read before the handles are closed, as later calls may overwrite it.
  const DWORD error = ::GetLastError();
  ::CloseHandle(write);
  if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
  if (!started) {
    ::CloseHandle(read);
    *why = "CreateProcessW " + program.string() + " failed: " + std::to_string(error);
    return nullptr;
  }
  ::CloseHandle(impl->process.hThread);
  impl->progress = read;
  return std::unique_ptr<SaverProcess>(new SaverProcess(std::move(impl)));
}

SaverProcess::SaverProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SaverProcess::~SaverProcess() {
  if (!impl_->ended) kill();
  ::CloseHandle(impl_->process.hProcess);
  ::CloseHandle(impl_->progress);
}

char SaverProcess::next() {
  char c = 0;
  DWORD n = 0;
  return ::ReadFile(impl_->progress, &c, 1, &n, nullptr) && n == 1 ? c : 0;
}

std::string SaverProcess::kill() {
  // Set first so that the destructor does not kill again.
  impl_->ended = true;
  ::TerminateProcess(impl_->process.hProcess, kKilled);
  if (::WaitForSingleObject(impl_->process.hProcess, INFINITE) != WAIT_OBJECT_0) return "WaitForSingleObject failed";
  DWORD status = 0;
  ::GetExitCodeProcess(impl_->process.hProcess, &status);
  // A process that had already ended keeps its own status, so a failed save shows as 3 and not as
  // 57005 (kKilled).
  if (status == kKilled) return {};
  return "it stopped by itself with status " + std::to_string(status);
}

}  // namespace desktop::prefs::testing
