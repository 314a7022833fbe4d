/*
 * Starts a child with posix_spawn, its standard output and error sent to two numbered files, and
 * polls until it exits or the deadline passes. Both files are then read back with readFile, so a
 * child killed at the deadline still yields what it had written.
 */
#include "apps/desktop/updates/testing/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace desktop::updates::testing {

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::filesystem::path& outputDir,
                         std::chrono::milliseconds timeout) {
  // Numbers the calls within this process, so two calls with the same folder write to different
  // files: the first gets process-1.out, the second process-2.out.
  static std::atomic<int> serial{0};
  const int n = ++serial;
  const auto outPath = outputDir / ("process-" + std::to_string(n) + ".out");
  const auto errPath = outputDir / ("process-" + std::to_string(n) + ".err");

  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& extra : env)
      replaced = replaced || extra.substr(0, extra.find('=')) == name;
    if (!replaced) entries.push_back(entry);
  }
  entries.insert(entries.end(), env.begin(), env.end());
  std::vector<char*> envp;
  // These pointers lead into the strings of `entries`, which must not change or grow before the
  // spawn.
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Closes descriptors 3 and up in the child, so it holds none of the test's other files or pipes
  // open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("runProcess: cannot start " + args[0]);

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // A child that exits just before the kill stays unreaped, so its pid cannot belong to another
    // process yet; the blocking waitpid then reaps it.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.outPath = outPath;
  result.errPath = errPath;
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

}  // namespace desktop::updates::testing
