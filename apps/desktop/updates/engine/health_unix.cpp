#include "apps/desktop/updates/engine/health.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>

#include "pkg/base/env.h"

namespace desktop::selfupdate {
namespace {

std::atomic<int> channel{-1};

// Whether the pipe holds a report, without waiting.
bool reported(int readFd) {
  pollfd p{.fd = readFd, .events = POLLIN, .revents = 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char byte = 0;
  return ::read(readFd, &byte, 1) == 1;
}

// Whether the child `pid` has ended, leaving it to be reaped.
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

}  // namespace

void adoptHealthChannel() {
  const auto text = base::env::lookup(kHealthFdVar);
  if (!text) return;
  ::unsetenv(kHealthFdVar);
  int fd = -1;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), fd);
  if (ec != std::errc() || end != text->data() + text->size() || fd < 3) return;
  // Only a pipe is a channel; anything else under that number is left alone.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  channel.store(fd);
}

void reportStarted() {
  const int fd = channel.exchange(-1);
  if (fd < 0) return;
  const char up[] = "up\n";
  ssize_t n = 0;
  do {
    n = ::write(fd, up, sizeof up - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
}

Health awaitHealth(int readFd, pid_t pid, std::chrono::milliseconds limit, int stopFd) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int exitFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto finish = [exitFd](Health health) {
    if (exitFd >= 0) ::close(exitFd);
    return health;
  };
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return finish(reported(readFd) ? Health::Up : Health::Silent);
    // Without pidfd (kernels before 5.3) the child's exit is asked for
    // every 50 ms.
    pollfd p[3] = {{.fd = readFd, .events = POLLIN, .revents = 0},
                   {.fd = stopFd, .events = POLLIN, .revents = 0},
                   {.fd = exitFd, .events = POLLIN, .revents = 0}};
    const int wait = exitFd >= 0 ? static_cast<int>(left.count())
                                 : static_cast<int>(std::min<std::int64_t>(left.count(), 50));
    // poll skips the entries of a negative descriptor.
    const int r = ::poll(p, exitFd >= 0 ? 3 : 2, wait);
    if (r < 0 && errno != EINTR) return finish(Health::Exited);
    if (r <= 0 && exitFd >= 0) continue;
    if (p[0].revents != 0) {
      // Data is a report; an end of file is a program that closed the
      // channel (or ended) without one.
      char byte = 0;
      const ssize_t n = ::read(readFd, &byte, 1);
      if (n == 1) return finish(Health::Up);
      if (n == 0) return finish(Health::Exited);
    }
    // A stop first: a new version asked to end with the swap ends without
    // a report, which is no reason to roll it back.
    if (p[1].revents != 0) return finish(reported(readFd) ? Health::Up : Health::Interrupted);
    const bool ended = exitFd >= 0 ? p[2].revents != 0 : hasEnded(pid);
    if (ended) return finish(reported(readFd) ? Health::Up : Health::Exited);
  }
}

}  // namespace desktop::selfupdate
