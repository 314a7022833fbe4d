/*
 * Builds the stamp from an open handle, turning Win32 failures into errno values. The volume
 * serial number serves as the device, and join() rebuilds the 64-bit values that Windows returns
 * in halves.
 */
#include <windows.h>

#include "pkg/base/file_stamp.h"
#include "pkg/base/utf16.h"
#include "pkg/base/win32_errno.h"

namespace base {
namespace {

std::uint64_t join(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

}  // namespace

// The backup-semantics flag lets CreateFileW open directories too.
std::expected<FileStamp, int> fileStamp(const std::string& path) {
  // Opened for its attributes only, sharing everything, so a writer is not
  // disturbed.
  HANDLE file = ::CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(errnoFromWin32(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(file, &info);
  // Read before CloseHandle, which may overwrite the thread's last error.
  const DWORD error = ::GetLastError();
  ::CloseHandle(file);
  if (!ok) return std::unexpected(errnoFromWin32(error));
  // FILETIME counts 100 ns from 1601-01-01.
  constexpr std::int64_t kEpochDifference = 116444736000000000;
  const auto modified = static_cast<std::int64_t>(join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  // A time 10,000,000 ticks past the Unix epoch becomes 1,000,000,000 ns, one second; earlier
  // times come out negative.
  return FileStamp{
      .device = info.dwVolumeSerialNumber,
      .file = join(info.nFileIndexHigh, info.nFileIndexLow),
      .size = join(info.nFileSizeHigh, info.nFileSizeLow),
      .modifiedNanos = (modified - kEpochDifference) * 100,
  };
}

}  // namespace base
