/*
 * Sets file times through a handle opened for the purpose, and reports the 100 ns unit by which
 * tests round what they expect.
 */
#include <windows.h>

#include "apps/desktop/internal/profileclient/testing/modified_time.h"
#include "pkg/base/utf16.h"

namespace desktop::profileclient::testing {

// For example, nanos 123'456'789 adds 1'234'567 ticks and loses the last 89 ns.
bool setModifiedTime(const std::string& path, std::int64_t seconds, long nanos) {
  // FILETIME: 100 ns ticks since 1601-01-01; finer nanoseconds are dropped.
  const auto ticks = static_cast<std::uint64_t>((seconds + 11'644'473'600) * 10'000'000 + nanos / 100);
  const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const HANDLE file = ::CreateFileW(base::widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // The null leaves the creation time as it is; access and modification time get the same value.
  const bool set = ::SetFileTime(file, nullptr, &time, &time) != 0;
  ::CloseHandle(file);
  return set;
}

std::int64_t fileTimeUnitNanos() { return 100; }

}  // namespace desktop::profileclient::testing
