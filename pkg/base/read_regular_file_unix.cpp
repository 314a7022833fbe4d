/*
 * Reads a whole file into a string through one descriptor. The type check runs on the opened file,
 * not on the path, so check and read concern the same file.
 */
#include "pkg/base/read_regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pkg/base/fd.h"

namespace base {

std::expected<std::string, FileReadFault> readRegularFile(const std::string& path, Links links) {
  using Step = FileReadFault::Step;
  // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before the type check
  // could refuse it.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
  const Fd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return std::unexpected(FileReadFault{Step::Open, errno});
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(FileReadFault{Step::Stat, errno});
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(FileReadFault{Step::NotRegular, S_ISDIR(st.st_mode) ? EISDIR : 0});
  }
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileReadFault{Step::Read, errno});
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace base
