#include <windows.h>

#include "apps/desktop/internal/prefs/file_status.h"
#include "pkg/base/utf16.h"
#include "pkg/base/win32_errno.h"

namespace desktop::prefs {
namespace {

// FILETIME counts 100 ns ticks since 1601-01-01.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

std::int64_t unixSeconds(const FILETIME& time) {
  const auto ticks = static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  // Rounded down for times before 1970 too, as stat gives them.
  std::int64_t seconds = ticks / kTicksPerSecond;
  if (ticks % kTicksPerSecond < 0) --seconds;
  return seconds - kSecondsFrom1601To1970;
}

// Shared every way, so neither step keeps a writer or a rename out. Backup
// semantics let a folder open too, as open(2) opens one on Linux.
HANDLE openShared(const std::string& path, DWORD access) {
  return ::CreateFileW(base::widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::expected<FileStatus, int> fileStatus(const std::string& path) {
  // Attribute access only: a file another program holds without sharing
  // still has a status, as on Linux.
  const HANDLE file = openShared(path, FILE_READ_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(base::errnoFromWin32(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  const bool examined = ::GetFileInformationByHandle(file, &info) != 0;
  const DWORD error = ::GetLastError();
  ::CloseHandle(file);
  if (!examined) return std::unexpected(base::errnoFromWin32(error));
  const auto size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  return FileStatus{size, unixSeconds(info.ftLastWriteTime)};
}

int openAndClose(const std::string& path) {
  const HANDLE file = openShared(path, GENERIC_READ);
  if (file == INVALID_HANDLE_VALUE) return base::errnoFromWin32(::GetLastError());
  ::CloseHandle(file);
  return 0;
}

}  // namespace desktop::prefs
