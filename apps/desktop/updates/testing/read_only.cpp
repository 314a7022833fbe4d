/*
 * Makes paths refuse changes, through an inode flag or through permission bits, depending on the
 * effective user.
 */
#include "apps/desktop/updates/testing/read_only.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace desktop::updates::testing {

bool setImmutable(const std::filesystem::path& path, bool immutable) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // Setting writes the whole flag word, so the other bits read above are carried over.
  flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

bool setReadOnly(const std::filesystem::path& folder, bool readOnly) {
  if (::geteuid() == 0) return setImmutable(folder, readOnly);
  std::error_code ec;
  // 0555 still lets tests list and enter the folder.
  std::filesystem::permissions(folder, std::filesystem::perms(readOnly ? 0555 : 0755), ec);
  return !ec;
}

}  // namespace desktop::updates::testing
