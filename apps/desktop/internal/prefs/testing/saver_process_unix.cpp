/*
 * Runs the saver in a forked child whose reports come back through a pipe. The parent closes its
 * copy of the writing end, so a read meets end of file once the child is gone and next() gives 0.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apps/desktop/internal/prefs/testing/saver.h"

namespace desktop::prefs::testing {

struct SaverProcess::Impl {
  pid_t pid = -1;
  int progress = -1;  // the reading end of the child's reports
};

std::unique_ptr<SaverProcess> SaverProcess::start(std::string* why) {
  int fds[2];
  if (::pipe(fds) != 0) {
    *why = "pipe failed";
    return nullptr;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    *why = "fork failed";
    ::close(fds[0]);
    ::close(fds[1]);
    return nullptr;
  }
  if (pid == 0) {
    ::close(fds[0]);
    const int out = fds[1];
    // runSaver does not return, so the child never goes on into the parent's code below.
    runSaver([out](char c) { [[maybe_unused]] ssize_t n = ::write(out, &c, 1); });
  }
  ::close(fds[1]);
  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  impl->progress = fds[0];
  return std::unique_ptr<SaverProcess>(new SaverProcess(std::move(impl)));
}

SaverProcess::SaverProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SaverProcess::~SaverProcess() {
  if (impl_->pid > 0) kill();
  ::close(impl_->progress);
}

char SaverProcess::next() {
  char c = 0;
  return ::read(impl_->progress, &c, 1) == 1 ? c : 0;
}

std::string SaverProcess::kill() {
  const pid_t pid = impl_->pid;
  // Cleared first so that the destructor does not kill or wait again; call kill() at most once,
  // since the pid is gone afterwards.
  impl_->pid = -1;
  ::kill(pid, SIGKILL);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return "waitpid failed";
  if (WIFSIGNALED(status)) return {};
  // This is waitpid's raw form: a saver that exited with 3 after a failed save shows as 768.
  return "it stopped by itself with status " + std::to_string(status);
}

}  // namespace desktop::prefs::testing
