#include "apps/desktop/updates/engine/install_pair.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "pkg/base/fd.h"
#include "pkg/base/sync_folder.h"

namespace desktop::selfupdate {
namespace {

using base::Fd;

// Reads until `buffer` is full or the file ends; the bytes read, or -1.
ssize_t readFull(int fd, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Whether two paths hold the same bytes: the same file, or equal copies (a
// swap copies the previous version where it cannot link it).
bool sameContent(const std::filesystem::path& a, const std::filesystem::path& b) {
  Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat sa {};
  struct stat sb {};
  if (fa.get() < 0 || fb.get() < 0 || ::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0)
    return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  if (sa.st_size != sb.st_size) return false;
  std::array<char, 64 * 1024> x;
  std::array<char, 64 * 1024> y;
  for (;;) {
    const ssize_t n = readFull(fa.get(), x.data(), x.size());
    const ssize_t m = readFull(fb.get(), y.data(), y.size());
    if (n < 0 || n != m) return false;
    if (n == 0) return true;
    if (!std::equal(x.begin(), x.begin() + n, y.begin())) return false;
  }
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {};
  struct stat sb {};
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

bool replacedSinceKept(const std::filesystem::path& program) {
  const std::filesystem::path kept = previousOf(program);
  struct stat st {};
  return ::lstat(kept.c_str(), &st) == 0 && !sameContent(kept, program);
}

PairRepair restoreInterruptedPair(const std::filesystem::path& program) {
  if (program.filename() == kWindowProgram) return PairRepair::None;
  struct stat mark {};
  if (::lstat(unconfirmedMarkOf(program).c_str(), &mark) == 0) return PairRepair::None;
  const std::filesystem::path window = windowProgramBeside(program);
  const std::filesystem::path keptWindow = previousOf(window);
  // Held (flock) by the swap while it works; free once it has ended.
  Fd lock(::open(keptWindow.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 ||
      ::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return PairRepair::None;
  }
  const bool programReplaced = replacedSinceKept(program);
  PairRepair done = PairRepair::RestoredWindowProgram;
  if (programReplaced) {
    ::unlink(keptWindow.c_str());
    done = PairRepair::RemovedCopy;
  } else if (sameFile(keptWindow, window)) {
    // Kept, but never replaced: renaming a file onto itself would leave both names.
    ::unlink(keptWindow.c_str());
    done = PairRepair::RemovedCopy;
  } else if (::rename(keptWindow.c_str(), window.c_str()) != 0) {
    return PairRepair::None;
  }
  base::syncFolder(program.parent_path());
  return done;
}

}  // namespace desktop::selfupdate
