// The simulator as a child process of the test program, with a HOME of its own.
#include "tools/platform-sim/testing/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

extern char** environ;

namespace platformsim::testing {

SimProcess::SimProcess(const std::string& binary, const std::string& scenario, std::vector<std::string> extra) {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
  // holds the real folder name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "fh-sim-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) abortTest("mkdtemp failed");
  home_ = pattern;
  std::filesystem::create_directories(data());

  std::vector<std::string> args = {binary,      "--listen", "127.0.0.1:0", "--data", data().string(),
                                   "--scenario", scenario,  "--clock",     "manual"};
  args.insert(args.end(), extra.begin(), extra.end());
  // These pointers lead into the strings of args, so args must be complete before this loop and
  // outlive the spawn.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe(out) != 0) abortTest("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe that carries the ready line; its standard error
  // goes to sim.log, which log() reads back.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string logPath = (home_ / "sim.log").string();
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) abortTest("spawn failed");
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  // One deadline covers the whole wait. Each round polls only for what is left: if a first piece
  // arrives after 4 seconds, the next poll waits at most 6.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ready_.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) abortTest("no ready line; log:\n" + log());
    pollfd p{out[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
    // give up.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // The parent has closed its own write end by now; otherwise the pipe would never report end of
    // file when the child dies early.
    if (n <= 0) abortTest("the simulator ended before it was ready; log:\n" + log());
    // A read may deliver only part of the line, so pieces gather until the line feed arrives.
    ready_.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  port_ = portOfReadyLine(ready_);
}

SimProcess::~SimProcess() {
  // The child goes first, so that it no longer writes into the folder removed below.
  if (pid_ > 0) stop(SIGKILL);
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(home_, ec);
}

int SimProcess::stop(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Once reaped, the process number may be reused by the system. Clearing it makes a second stop
  // return -1 and the destructor skip the kill.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platformsim::testing
