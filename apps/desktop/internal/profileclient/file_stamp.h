// A file's size and modification time as the platform reports them
// (file_stamp_unix.cpp, file_stamp_windows.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace desktop::profileclient {

struct FileStamp {
  std::int64_t size = 0;
  // Nanoseconds since the Unix epoch, in the file system's own unit.
  std::int64_t modifiedNanos = 0;
};

// The file at `path`, links followed; nullopt when it cannot be examined.
std::optional<FileStamp> examineFile(const std::string& path);

}  // namespace desktop::profileclient
