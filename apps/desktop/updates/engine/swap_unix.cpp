#include "apps/desktop/updates/engine/swap.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "apps/desktop/updates/engine/health.h"
#include "apps/desktop/updates/engine/platform.h"
#include "apps/desktop/updates/engine/staging.h"
#include "apps/desktop/updates/engine/swap_text.h"
#include "pkg/base/env.h"
#include "pkg/base/errno_text.h"
#include "pkg/base/fd.h"
#include "pkg/base/sync_folder.h"
#include "pkg/base/log.h"
#include "pkg/base/quote.h"

extern char** environ;

namespace desktop::selfupdate {
namespace {

using base::Fd;

// How long the swap process waits for the old run to end.
constexpr std::chrono::seconds kOldProcessTimeout{60};
// Another swap of the same program holds it while its new version has the
// health limit to come up; this is for its copying and a rollback besides.
constexpr std::chrono::seconds kOtherSwapMargin{5};
// How long a new version asked to end (SIGTERM) gets before it is killed, and
// one asked for its version gets to answer.
constexpr std::chrono::seconds kEndWait{3};
// The descriptor number a started program finds an inherited one under.
constexpr int kInheritedFd = 3;
// The most of an unconfirmed mark that is read: a version.
constexpr std::size_t kVersionMarkLimit = 256;

std::string quoted(const std::filesystem::path& path) { return base::quote(path.string()); }

bool isSwapVariable(std::string_view entry) {
  for (const char* name : {kSwapFolderVar, kSwapPidVar, kSwapTargetVar, kSwapTargetIdVar,
                           kSwapVersionVar, kSwapRelaunchVar, kRolledBackVar, kHealthFdVar}) {
    const std::string_view n(name);
    if (entry.size() > n.size() && entry.starts_with(n) && entry[n.size()] == '=') return true;
  }
  return false;
}

// Initialises `attr` so that a started program gets a fresh signal mask and
// default dispositions, whatever the caller set; the caller destroys it.
void initCleanSignals(posix_spawnattr_t* attr) {
  posix_spawnattr_init(attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setsigdefault(attr, &all);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Starts `program` with argv[0] = program, then `args`, and the given
// environment; the child gets descriptors 0, 1 and 2, and `inherit` as
// descriptor 3 when it is not -1. Gives the child's id once the program runs
// (posix_spawn reports a failed exec).
base::Result<pid_t> spawnProgram(const std::filesystem::path& program,
                                 const std::vector<std::string>& env, int inherit = -1,
                                 const std::vector<std::string>& args = {}) {
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::string arg0 = program.string();
  std::vector<char*> argv = {arg0.data()};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // A copy above 3, so that the dup2 below always makes a new descriptor
  // (which drops close-on-exec) whatever number `inherit` has.
  Fd high(inherit >= 0 ? ::fcntl(inherit, F_DUPFD_CLOEXEC, 10) : -1);
  if (inherit >= 0 && high.get() < 0) {
    return base::fail(base::newError("start {}: {}", quoted(program), base::errnoText(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (high.get() >= 0) posix_spawn_file_actions_adddup2(&actions, high.get(), kInheritedFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, high.get() >= 0 ? kInheritedFd + 1 : 3);
  posix_spawnattr_t attr;
  initCleanSignals(&attr);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return base::fail(base::newError("start {}: {}", quoted(program), base::errnoText(err)));
  return pid;
}

// A file made beside the target, flock-held while `lock` is open. The lock
// is taken through a read-only descriptor: a file open for writing cannot be
// started (ETXTBSY).
struct HeldFile {
  std::filesystem::path path;
  Fd lock;
};

// Copies `from` into a new file beside `target` with `mode`, flushed to disk.
base::Result<HeldFile> copyBeside(const std::filesystem::path& from,
                                  const std::filesystem::path& target, mode_t mode,
                                  std::string_view tag) {
  std::string pattern = (target.parent_path() /
                         ("." + target.filename().string() + "." + std::string(tag) + "-XXXXXX"))
                            .string();
  Fd out(::mkostemp(pattern.data(), O_CLOEXEC));
  if (out.get() < 0) {
    return base::fail(
        base::newError("create a file beside {}: {}", quoted(target), base::errnoText(errno)));
  }
  const std::filesystem::path made(pattern);
  Fd lock(::open(made.c_str(), O_RDONLY | O_CLOEXEC));
  if (lock.get() >= 0) ::flock(lock.get(), LOCK_EX | LOCK_NB);
  // Every failure below removes the half-made file; `err` is saved first.
  auto failed = [&](int err, std::string_view what, const std::filesystem::path& path) {
    ::unlink(made.c_str());
    return base::fail(base::newError("{} {}: {}", what, quoted(path), base::errnoText(err)));
  };
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return failed(errno, "open", from);
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno, "read", from);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return failed(errno, "write", made);
      done += w;
    }
  }
  if (::fchmod(out.get(), mode) != 0) return failed(errno, "set the mode of", made);
  if (::fsync(out.get()) != 0) return failed(errno, "flush", made);
  if (::close(out.release()) != 0) return failed(errno, "close", made);
  return HeldFile{made, std::move(lock)};
}

// Whether another process holds the flock of `path` (an existing file).
bool heldByAnother(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  return fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
}

// How a started program that did not report ended, for the log.
std::string endingOf(pid_t pid, Health health, std::chrono::milliseconds limit) {
  if (health == Health::Silent) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return "it did not report that it was up within " + std::to_string(limit.count()) + " ms";
  }
  // The channel's end comes with the program's end, or it closed the
  // channel itself and may run on: then it is ended too.
  if (!waitForExit(pid, std::chrono::seconds(1))) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return "it closed its health channel without reporting";
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return "it ended";
  if (WIFSIGNALED(status)) return "it was ended by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "it exited with status " + std::to_string(WEXITSTATUS(status));
  return "it ended";
}

// The write end of the pipe a signal writes to (stopOnSignals).
std::atomic<int> stopWriteFd{-1};

// Makes SIGINT, SIGTERM and SIGHUP write to a pipe rather than end the
// process; gives its read end, or -1. Once, in the swap process.
int stopOnSignals() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  stopWriteFd.store(ends[1]);
  struct sigaction action {};
  action.sa_handler = [](int) {
    const int saved = errno;
    const char byte = 's';
    (void)!::write(stopWriteFd.load(), &byte, 1);
    errno = saved;
  };
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
  return ends[0];
}

// Whether the swap was asked to stop (a signal): it then starts nothing more.
bool stopAsked(const SwapPlan& plan) {
  if (plan.stopFd < 0) return false;
  pollfd p{.fd = plan.stopFd, .events = POLLIN, .revents = 0};
  return ::poll(&p, 1, 0) > 0;
}

// Whether `program` runs at all: "--version" answers without a display, so a
// program that cannot load (a library missing, another architecture) or
// crashes at once is known before it replaces anything, even when nothing
// is started to check it.
base::Error answersVersion(const std::filesystem::path& program,
                           const std::vector<std::string>& env) {
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::string arg0 = program.string();
  std::string arg1 = "--version";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  initCleanSignals(&attr);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return base::newError("the new version does not start: {}", base::errnoText(err));
  if (!waitForExit(pid, kEndWait)) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status))
    return base::newError("the new version does not start: ended by signal {}", WTERMSIG(status));
  return base::newError("the new version does not start: its --version exited with status {}",
                        WEXITSTATUS(status));
}

// Writes the unconfirmed mark beside `target`: the version, flushed to disk.
base::Error markUnconfirmed(const std::filesystem::path& target, const std::string& version) {
  const std::filesystem::path mark = unconfirmedMarkOf(target);
  Fd out(::open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  const std::string text = version + "\n";
  if (out.get() < 0 ||
      ::write(out.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::fsync(out.get()) != 0) {
    const int err = errno;
    ::unlink(mark.c_str());
    return base::newError("mark {} unconfirmed: {}", quoted(target), base::errnoText(err));
  }
  return {};
}

// A new pair in place with the previous one kept beside it, both held
// (flock) by the caller so that no clean-up takes the copies meanwhile.
struct KeptPair {
  std::filesystem::path target;
  std::filesystem::path window;
  std::filesystem::path previous;
  std::filesystem::path previousWindow;
  bool hadWindow = false;
};

// Starts the new pair's target with a health channel: keeps the new pair once
// it has reported up within the plan's limit, else puts the previous pair back
// (the target first, as the window program's copy puts itself back beside the
// old target) and starts it, told what was rolled back. Either way the
// unconfirmed mark goes last.
base::Result<SwapResult> confirmOrRollBack(const KeptPair& pair, const SwapPlan& plan) {
  const std::filesystem::path& target = pair.target;
  const std::filesystem::path& window = pair.window;
  const std::filesystem::path& previous = pair.previous;
  const std::filesystem::path& previousWindow = pair.previousWindow;
  const bool hadWindow = pair.hadWindow;
  const std::filesystem::path mark = unconfirmedMarkOf(target);
  const auto changed = [&] {
    if (plan.afterChange) plan.afterChange();
  };
  const auto putWindowBack = [&] {
    return hadWindow ? ::rename(previousWindow.c_str(), window.c_str()) == 0
                     : ::unlink(window.c_str()) == 0;
  };

  // The new version gets the write end of the health channel as descriptor 3.
  int ends[2] = {-1, -1};
  std::string reason;
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    reason = std::string("make its health channel: ") + base::errnoText(errno);
  } else {
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);
    std::vector<std::string> env = plan.env;
    env.push_back(std::string(kHealthFdVar) + "=" + std::to_string(kInheritedFd));
    auto started = spawnProgram(target, env, writeEnd.get(), plan.args);
    writeEnd.reset();
    if (!started) {
      reason = started.error().message();
    } else {
      const Health health = awaitHealth(readEnd.get(), *started, plan.limit, plan.stopFd);
      if (health == Health::Interrupted) {
        // Asked to stop before the new version was up: it is ended (as a
        // quit by signal, which starts nothing) and its next start checks
        // the pair.
        ::kill(*started, SIGTERM);
        if (!waitForExit(*started, kEndWait)) ::kill(*started, SIGKILL);
        ::waitpid(*started, nullptr, 0);
        if (base::Error err = markUnconfirmed(target, plan.version)) return base::fail(err);
        return SwapResult{SwapOutcome::Unconfirmed, "the swap was asked to stop"};
      }
      if (health == Health::Up) {
        // The window program's copy first: while the target's copy is
        // still there, it says that the target is the new one.
        if (hadWindow) {
          ::unlink(previousWindow.c_str());
          changed();
        }
        ::unlink(previous.c_str());
        ::unlink(mark.c_str());
        base::syncFolder(target.parent_path());
        changed();
        return SwapResult{SwapOutcome::Updated, {}};
      }
      reason = endingOf(*started, health, plan.limit);
    }
  }

  // The target first, as the window program's copy puts itself back beside
  // the old target.
  if (::rename(previous.c_str(), target.c_str()) != 0) {
    return base::fail(base::newError("{}; the previous version could not be put back: {}", reason,
                                     base::errnoText(errno)));
  }
  base::syncFolder(target.parent_path());
  changed();
  if (!putWindowBack()) {
    return base::fail(base::newError("{}; the previous window program could not be put back: {}",
                                     reason, base::errnoText(errno)));
  }
  ::unlink(mark.c_str());
  base::syncFolder(target.parent_path());
  changed();
  if (plan.onRollback) plan.onRollback();
  if (stopAsked(plan))
    return SwapResult{SwapOutcome::RolledBack,
                      reason + "; not started: the swap was asked to stop"};
  std::vector<std::string> env = plan.env;
  env.push_back(std::string(kRolledBackVar) + "=" + plan.version);
  auto again = spawnProgram(target, env, -1, plan.args);
  if (!again) {
    return base::fail(base::newError("{}; the previous version was put back but did not start: {}",
                                     reason, again.error().message()));
  }
  return SwapResult{SwapOutcome::RolledBack, reason};
}

}  // namespace

std::optional<FileId> fileIdOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::vector<std::string> environmentWithoutSwap() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!isSwapVariable(*e)) env.emplace_back(*e);
  }
  return env;
}

base::Result<pid_t> startSwap(const SwapRequest& request) {
  std::vector<std::string> env = environmentWithoutSwap();
  // fmt rather than string concatenation: GCC 12 at -O2 warns falsely
  // (-Warray-bounds) on std::string + "=".
  env.push_back(fmt::format("{}={}", kSwapFolderVar, request.stageFolder.string()));
  env.push_back(fmt::format("{}={}", kSwapPidVar, request.waitFor));
  env.push_back(fmt::format("{}={}", kSwapTargetVar, request.target.string()));
  env.push_back(fmt::format("{}={}:{}", kSwapTargetIdVar, request.targetId.dev, request.targetId.ino));
  env.push_back(fmt::format("{}={}", kSwapVersionVar, request.version));
  if (!request.relaunch) env.push_back(fmt::format("{}=no", kSwapRelaunchVar));
  auto started = spawnProgram(request.program, env, request.stageLock);
  if (!started) return base::fail(base::wrap(started.error(), "start the swap process"));
  return started;
}

bool waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Fd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (fd.get() < 0) {
    if (errno == ESRCH) return true;
    // Without pidfd (kernels before 5.3) ask every few milliseconds.
    while (::kill(pid, 0) == 0 || errno != ESRCH) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{.fd = fd.get(), .events = POLLIN, .revents = 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

base::Result<SwapResult> replaceAndStart(const SwapPlan& plan) {
  const std::filesystem::path& target = plan.target;
  const std::filesystem::path window = windowProgramBeside(target);
  const std::filesystem::path previous = previousOf(target);
  const std::filesystem::path previousWindow = previousOf(window);
  const auto changed = [&] {
    if (plan.afterChange) plan.afterChange();
  };
  if (target.filename() == kWindowProgram) {
    return base::fail(
        base::newError("cannot update {}: it has the window program's name", quoted(target)));
  }
  // The installed file, held (flock) for the whole swap: once linked as the
  // previous copy, it stays held under that name too. The installed window
  // program is held the same way, and so is a copy made where a link cannot
  // be (in `copies`).
  Fd old;
  Fd oldWindow;
  std::vector<HeldFile> copies;
  // An update that cannot be applied leaves the installed pair as it was,
  // and that program is started again: the quit that applied the update
  // must not leave the user without the app. Another swap's work is waited
  // for first, so that its new version meets no second copy.
  const auto startUnchanged = [&](base::Error why,
                                  bool otherSwap = false) -> base::Result<SwapResult> {
    old.reset();
    oldWindow.reset();
    copies.clear();
    if (otherSwap) {
      const auto deadline = std::chrono::steady_clock::now() + plan.limit + kOtherSwapMargin;
      while ((heldByAnother(target) || heldByAnother(window) || heldByAnother(previous) ||
              heldByAnother(previousWindow)) &&
             std::chrono::steady_clock::now() < deadline && !stopAsked(plan)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    if (!plan.relaunch || stopAsked(plan))
      return SwapResult{SwapOutcome::NotApplied, why.message()};
    auto started = spawnProgram(target, plan.env, -1, plan.args);
    if (!started) {
      return base::fail(base::newError("{}; the unchanged program did not start: {}", why.message(),
                                       started.error().message()));
    }
    return SwapResult{SwapOutcome::NotApplied, why.message()};
  };
  for (const std::filesystem::path& staged : {plan.newFile, plan.newWindow}) {
    struct stat st {};
    if (::lstat(staged.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return startUnchanged(
          base::newError("the staged update has no executable {}", quoted(staged.filename())));
    }
  }
  // A pair a killed swap left half-way is put right before anything else.
  restoreInterruptedPair(target);

  old = Fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat oldStat {};
  if (old.get() < 0 || ::fstat(old.get(), &oldStat) != 0)
    return startUnchanged(base::newError("open {}: {}", quoted(target), base::errnoText(errno)));
  if (plan.expected && !(*plan.expected == FileId{oldStat.st_dev, oldStat.st_ino})) {
    if (plan.relaunch && !stopAsked(plan)) {
      auto started = spawnProgram(target, plan.env, -1, plan.args);
      if (!started) return base::fail(started.error());
    }
    return SwapResult{SwapOutcome::TargetChanged,
                      "it was replaced after the update was staged"};
  }
  // An install from before there was a window program gets one.
  struct stat windowStat {};
  const bool hadWindow = ::lstat(window.c_str(), &windowStat) == 0;
  if (!hadWindow && errno != ENOENT)
    return startUnchanged(base::newError("look at {}: {}", quoted(window), base::errnoText(errno)));
  if (hadWindow && !S_ISREG(windowStat.st_mode)) {
    return startUnchanged(
        base::newError("cannot replace {}: it is not a regular file", quoted(window)));
  }
  oldWindow = Fd(hadWindow ? ::open(window.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
  if (hadWindow && oldWindow.get() < 0)
    return startUnchanged(base::newError("open {}: {}", quoted(window), base::errnoText(errno)));

  // Asked before taking our own locks: a previous copy left by a killed swap
  // may be a link to the installed file itself.
  if (heldByAnother(previous) || heldByAnother(previousWindow) ||
      ::flock(old.get(), LOCK_EX | LOCK_NB) != 0 ||
      (hadWindow && ::flock(oldWindow.get(), LOCK_EX | LOCK_NB) != 0)) {
    return startUnchanged(base::newError("another update of {} is under way", quoted(target)),
                          true);
  }
  const mode_t mode = oldStat.st_mode & 0777;
  const mode_t windowMode = hadWindow ? windowStat.st_mode & 0777 : mode;

  auto fresh = copyBeside(plan.newFile, target, mode, "update");
  if (!fresh) return startUnchanged(fresh.error());
  auto freshWindow = copyBeside(plan.newWindow, window, windowMode, "update");
  if (!freshWindow) {
    ::unlink(fresh->path.c_str());
    return startUnchanged(freshWindow.error());
  }

  // The old files stay reachable beside the new ones until the new version
  // has reported up, so a rollback can put them back.
  const auto keep = [&](const std::filesystem::path& file, const std::filesystem::path& kept,
                        mode_t keptMode) {
    ::unlink(kept.c_str());
    if (::link(file.c_str(), kept.c_str()) == 0) return true;
    auto copy = copyBeside(file, file, keptMode, "previous");
    if (!copy || ::rename(copy->path.c_str(), kept.c_str()) != 0) {
      if (copy) ::unlink(copy->path.c_str());
      return false;
    }
    copies.push_back(std::move(*copy));
    return true;
  };
  // Without the window program's previous copy where it could not be put
  // back: the old program's next start puts it back (restoreInterruptedPair).
  const auto abandon = [&](bool windowBack = true) {
    ::unlink(fresh->path.c_str());
    ::unlink(freshWindow->path.c_str());
    ::unlink(unconfirmedMarkOf(target).c_str());
    ::unlink(previous.c_str());
    if (hadWindow && windowBack) ::unlink(previousWindow.c_str());
    base::syncFolder(target.parent_path());
  };
  if (!keep(target, previous, mode)) {
    abandon();
    return startUnchanged(
        base::newError("keep the previous version of {}: could not copy it", quoted(target)));
  }
  if (hadWindow && !keep(window, previousWindow, windowMode)) {
    abandon();
    return startUnchanged(
        base::newError("keep the previous version of {}: could not copy it", quoted(window)));
  }
  // Without a start to check it, the new program must at least run, and the
  // new pair is marked before it is in place, so that its next start checks
  // it whatever happens meanwhile.
  if (!plan.relaunch || stopAsked(plan)) {
    if (base::Error err = answersVersion(fresh->path, plan.env)) {
      abandon();
      return startUnchanged(err);
    }
    if (base::Error err = markUnconfirmed(target, plan.version)) {
      abandon();
      return startUnchanged(err);
    }
  }
  base::syncFolder(target.parent_path());
  changed();

  // The window program first: until the target is renamed the old version
  // is what runs, and its window program's previous copy is there to put
  // back (restoreInterruptedPair). Each rename reaches the disk before the
  // next one.
  if (::rename(freshWindow->path.c_str(), window.c_str()) != 0) {
    const int err = errno;
    abandon();
    return startUnchanged(base::newError("replace {}: {}", quoted(window), base::errnoText(err)));
  }
  base::syncFolder(target.parent_path());
  changed();
  const auto putWindowBack = [&] {
    return hadWindow ? ::rename(previousWindow.c_str(), window.c_str()) == 0
                     : ::unlink(window.c_str()) == 0;
  };
  if (::rename(fresh->path.c_str(), target.c_str()) != 0) {
    const int err = errno;
    abandon(putWindowBack());
    changed();
    return startUnchanged(base::newError("replace {}: {}", quoted(target), base::errnoText(err)));
  }
  base::syncFolder(target.parent_path());
  changed();

  if (!plan.relaunch || stopAsked(plan)) {
    if (base::Error err = markUnconfirmed(target, plan.version)) return base::fail(err);
    return SwapResult{SwapOutcome::Unconfirmed, plan.relaunch ? "the swap was asked to stop" : ""};
  }
  return confirmOrRollBack({target, window, previous, previousWindow, hadWindow}, plan);
}

std::optional<int> runSwapIfRequested() {
  const auto folderText = base::env::lookup(kSwapFolderVar);
  if (!folderText) {
    adoptHealthChannel();
    // A swap that ended half-way may have left the window program of
    // another version beside this one; it is put right before it starts.
    if (auto self = runningExecutable();
        self && restoreInterruptedPair(*self) == PairRepair::RestoredWindowProgram) {
      base::logf("auto-update: put the previous window program back after an update that was cut short");
    }
    if (auto version = base::env::lookup(kRolledBackVar)) {
      ::unsetenv(kRolledBackVar);
      base::logf("auto-update: the update to version {} was rolled back", versionText(*version));
    }
    return std::nullopt;
  }
  const std::string pidText = base::env::get(kSwapPidVar);
  const std::filesystem::path target(base::env::get(kSwapTargetVar));
  const std::optional<FileId> targetId = parseFileId(base::env::get(kSwapTargetIdVar));
  const std::string version = base::env::get(kSwapVersionVar);
  const bool relaunch = base::env::get(kSwapRelaunchVar) != "no";
  // The started program must not swap again.
  for (const char* name : {kSwapFolderVar, kSwapPidVar, kSwapTargetVar, kSwapTargetIdVar,
                           kSwapVersionVar, kSwapRelaunchVar, kRolledBackVar, kHealthFdVar}) {
    ::unsetenv(name);
  }

  const std::filesystem::path folder = std::filesystem::path(*folderText).lexically_normal();
  auto root = defaultStagingRoot();
  if (!root || !isStageFolder(root->lexically_normal(), folder)) {
    base::logf("auto-update: swap refused: {} is not an update stage folder",
               base::quote(*folderText));
    return 2;
  }
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  struct stat targetStat {};
  if (ec != std::errc() || end != pidText.data() + pidText.size() || pid <= 0 ||
      !target.is_absolute() || ::lstat(target.c_str(), &targetStat) != 0 ||
      !S_ISREG(targetStat.st_mode) || !targetId || version.empty()) {
    base::logf("auto-update: swap refused: bad process id {}, executable {} or stage details",
               base::quote(pidText), quoted(target));
    removeStageFolder(folder);
    return 2;
  }

  // A signal (a terminal's Ctrl-C, the session's end) does not cut the swap
  // short: it only stops it from starting anything more.
  const int stop = stopOnSignals();

  // The old run is this process's parent: once it has ended, another process
  // adopts this one.
  if (::getppid() == pid && !waitForExit(pid, kOldProcessTimeout)) {
    base::logf("auto-update: the previous run (process {}) did not end; the update was not applied",
               pid);
    removeStageFolder(folder);
    return 1;
  }

  const std::filesystem::path stagingRoot = root->lexically_normal();
  const SwapPlan plan{
      .newFile = folder / kStageFilesFolder / kPublishedProgram,
      .newWindow = folder / kStageFilesFolder / kWindowProgram,
      .target = target,
      .expected = targetId,
      .version = version,
      .env = environmentWithoutSwap(),
      .limit = healthLimit(),
      .onRollback = [&] { rememberRolledBack(stagingRoot, version); },
      .afterChange = {},
      .relaunch = relaunch,
      .stopFd = stop,
  };
  auto result = replaceAndStart(plan);
  removeStageFolder(folder);
  if (!result) {
    base::logf("auto-update: could not replace {}: {}", quoted(target), result.error().message());
    return 1;
  }
  const bool started = relaunch && !stopAsked(plan);
  switch (result->outcome) {
    case SwapOutcome::Updated:
      base::logf("auto-update: replaced {} and started the new version", quoted(target));
      return 0;
    case SwapOutcome::Unconfirmed:
      base::logf("auto-update: replaced {}{}; version {} is checked when it next starts",
                 quoted(target), relaunch ? " (" + result->reason + ")" : "", versionText(version));
      return 0;
    case SwapOutcome::RolledBack:
      base::logf("auto-update: version {} did not come up ({}); put the previous version back",
                 versionText(version), result->reason);
      return 1;
    case SwapOutcome::TargetChanged:
      base::logf("auto-update: dropped the staged update of {}: {}; {}", quoted(target),
                 result->reason, started ? "started what is there" : "started nothing");
      return 1;
    case SwapOutcome::NotApplied:
      base::logf("auto-update: version {} was not applied ({}); {}", versionText(version),
                 result->reason,
                 started ? "started " + quoted(target) + " again" : "started nothing");
      return 1;
  }
  return 1;
}

std::optional<int> checkUnconfirmedPair(const std::filesystem::path& program,
                                        const std::vector<std::string>& args) {
  const std::filesystem::path markPath = unconfirmedMarkOf(program);
  Fd mark(::open(markPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  // Held while a start checks the pair: any other start goes on as usual.
  if (mark.get() < 0 || ::flock(mark.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  char buffer[kVersionMarkLimit] = {};
  const ssize_t n = ::read(mark.get(), buffer, sizeof buffer);
  std::string version(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!version.empty() && (version.back() == '\n' || version.back() == ' ')) version.pop_back();

  const std::filesystem::path window = windowProgramBeside(program);
  const KeptPair pair{.target = program,
                      .window = window,
                      .previous = previousOf(program),
                      .previousWindow = previousOf(window),
                      .hadWindow = std::filesystem::exists(previousOf(window))};
  if (!replacedSinceKept(program)) {
    // The swap ended before it replaced the program: the pair is the old
    // one, or is put right as after any swap cut short.
    ::unlink(markPath.c_str());
    restoreInterruptedPair(program);
    return std::nullopt;
  }
  // Without a display the program cannot show that it works.
  if (base::env::get("DISPLAY").empty() && base::env::get("WAYLAND_DISPLAY").empty()) {
    return std::nullopt;
  }
  Fd kept(::open(pair.previous.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  Fd keptWindow(
      pair.hadWindow ? ::open(pair.previousWindow.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
  if (kept.get() < 0 || ::flock(kept.get(), LOCK_EX | LOCK_NB) != 0 ||
      (pair.hadWindow &&
       (keptWindow.get() < 0 || ::flock(keptWindow.get(), LOCK_EX | LOCK_NB) != 0))) {
    return std::nullopt;
  }
  const auto root = defaultStagingRoot();
  SwapPlan plan;
  plan.target = program;
  plan.version = version;
  plan.env = environmentWithoutSwap();
  plan.limit = healthLimit();
  plan.onRollback = [&] {
    if (root) rememberRolledBack(root->lexically_normal(), version);
  };
  plan.args = args;
  base::logf("auto-update: version {} was put in place at the last quit; checking that it comes up",
             versionText(version));
  auto result = confirmOrRollBack(pair, plan);
  if (!result) {
    base::logf("auto-update: could not check version {}: {}", versionText(version),
               result.error().message());
    return 1;
  }
  if (result->outcome == SwapOutcome::Updated) {
    base::logf("auto-update: version {} came up; removed the previous version",
               versionText(version));
    return 0;
  }
  base::logf("auto-update: version {} did not come up ({}); put the previous version back",
             versionText(version), result->reason);
  return 1;
}

}  // namespace desktop::selfupdate
