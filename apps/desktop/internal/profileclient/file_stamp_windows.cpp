#include <windows.h>

#include "apps/desktop/internal/profileclient/file_stamp.h"
#include "pkg/base/utf16.h"

namespace desktop::profileclient {
namespace {

// FILETIME counts 100 ns ticks since 1601-01-01.
constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;

std::int64_t unixNanos(const FILETIME& time) {
  const std::int64_t ticks = static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  return (ticks - kTicksFrom1601To1970) * 100;
}

}  // namespace

std::optional<FileStamp> examineFile(const std::string& path) {
  // Opened for its attributes only and shared every way, so a writer is never
  // kept out; opening (not GetFileAttributesExW) follows a link, as stat does.
  const HANDLE file = ::CreateFileW(base::widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool examined = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  if (!examined) return std::nullopt;
  const auto size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  return FileStamp{size, unixNanos(info.ftLastWriteTime)};
}

}  // namespace desktop::profileclient
