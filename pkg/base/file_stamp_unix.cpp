/*
 * Builds the stamp from one stat() call, widening the seconds before multiplying: 1 s and
 * 500,000,000 ns give 1,500,000,000.
 */
#include <sys/stat.h>

#include <cerrno>

#include "pkg/base/file_stamp.h"

namespace base {

std::expected<FileStamp, int> fileStamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(errno);
  return FileStamp{
      .device = static_cast<std::uint64_t>(info.st_dev),
      .file = static_cast<std::uint64_t>(info.st_ino),
      .size = static_cast<std::uint64_t>(info.st_size),
      .modifiedNanos = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
  };
}

}  // namespace base
