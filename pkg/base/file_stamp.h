// What identifies a file's current content cheaply: the file itself (device
// and file number) with its size and modification time. Per platform
// (file_stamp_unix.cpp, file_stamp_windows.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace base {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNanos = 0;  // since the Unix epoch
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` (links followed); the errno value on failure.
std::expected<FileStamp, int> fileStamp(const std::string& path);

}  // namespace base
