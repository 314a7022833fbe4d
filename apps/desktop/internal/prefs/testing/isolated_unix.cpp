/*
 * Gives a body its own process: the forked child runs it and sends the returned text back through
 * a pipe, which the parent drains before it collects the exit status.
 */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "apps/desktop/internal/prefs/testing/isolated.h"

namespace desktop::prefs::testing {

IsolatedOutcome runIsolated(const std::function<std::string()>& body, bool noFileWrites) {
  int fds[2];
  if (::pipe(fds) != 0) return {"", false, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The limit covers files but not pipes, so the result can still be sent afterwards.
    if (noFileWrites) {
      std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      const struct rlimit none = {0, 0};
      ::setrlimit(RLIMIT_FSIZE, &none);
    }
    const std::string out = body();
    [[maybe_unused]] ssize_t n = ::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  // Read to end of file before waitpid: a child with more text than the pipe holds would otherwise
  // block in write and never exit.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {text, WIFEXITED(status) && WEXITSTATUS(status) == 0, "child status " + std::to_string(status)};
}

std::string fileSizeLimitUnavailable() { return {}; }

}  // namespace desktop::prefs::testing
