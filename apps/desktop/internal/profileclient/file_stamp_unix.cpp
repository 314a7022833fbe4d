/*
 * Reads a file's size and modification time through stat and joins seconds and nanoseconds into
 * one count.
 */
#include <sys/stat.h>

#include "apps/desktop/internal/profileclient/file_stamp.h"

namespace desktop::profileclient {

std::optional<FileStamp> examineFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Widened before multiplying, since the product needs 64 bits.
  return FileStamp{static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                                                             static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace desktop::profileclient
