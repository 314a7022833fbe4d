/*
 * Replaces an installed executable with a staged one from a second process, so the old run can end
 * first. startSwap launches that process and passes the stage folder, the process to wait for and
 * the target in environment variables. There runSwapIfRequested takes the variables out of the
 * environment, checks them, waits for its parent and calls replaceAndStart. That copies the new
 * file beside the target, renames it into place, starts it, and puts the old file back when the
 * start fails. Once the stage folder has passed its check, it is removed whatever the outcome.
 */
#include "apps/desktop/updates/engine/swap.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "apps/desktop/updates/engine/staging.h"
#include "pkg/base/env.h"
#include "pkg/base/log.h"
#include "pkg/base/quote.h"

extern char** environ;

namespace desktop::selfupdate {
namespace {

// How long the swap process waits for the old run to end.
constexpr std::chrono::seconds kOldProcessTimeout{60};

std::string errnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string quoted(const std::filesystem::path& path) { return base::quote(path.string()); }

// Owns one descriptor, with -1 for none. Copying is deleted because two owners would close the
// same number twice, and the second close could hit a descriptor opened in between.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes and reports the close's error.
  bool close() {
    // The member is cleared before the close, so the destructor does not close the number again
    // even when this close reports an error.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Compares the whole name up to '=': for a variable AB, "AB=1" matches while "ABC=1" and a bare
// "AB" do not. The size check keeps the index of '=' inside the entry.
bool isSwapVariable(std::string_view entry) {
  for (const char* name : {kSwapFolderVar, kSwapPidVar, kSwapTargetVar}) {
    const std::string_view n(name);
    if (entry.size() > n.size() && entry.starts_with(n) && entry[n.size()] == '=') return true;
  }
  return false;
}

// Starts `program` with argv[0] = program and the given environment; the
// child gets descriptors 0, 1 and 2 only. Succeeds once the program runs
// (posix_spawn reports a failed exec).
base::Error spawnProgram(const std::filesystem::path& program,
                         const std::vector<std::string>& env) {
  // The pointers borrow the strings in `env`, which must stay unchanged until posix_spawn returns.
  // The extra slot holds the null that ends the list.
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::string arg0 = program.string();
  char* argv[] = {arg0.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A fresh signal mask and default dispositions, whatever the caller set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags posix_spawn ignores both sets, and signals the caller blocks or ignores
  // would stay so in the new program.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // The error comes back as the return value, not in errno. The pid goes no further, so callers
  // cannot wait for the child.
  const int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return base::newError("start {}: {}", quoted(program), errnoText(err));
  return {};
}

// Copies `from` into a new file beside `target` with `mode`, flushed to disk.
base::Result<std::filesystem::path> copyBeside(const std::filesystem::path& from,
                                               const std::filesystem::path& target, mode_t mode,
                                               std::string_view tag) {
  // The same folder means the same file system, which the later rename needs. Target /opt/app/tool
  // with tag "update" gives /opt/app/.tool.update-XXXXXX; removeLeftovers recognises this shape,
  // so change both together.
  std::string pattern = (target.parent_path() /
                         ("." + target.filename().string() + "." + std::string(tag) + "-XXXXXX"))
                            .string();
  Fd out(::mkostemp(pattern.data(), O_CLOEXEC));
  if (out.get() < 0) {
    return base::fail(
        base::newError("create a file beside {}: {}", quoted(target), errnoText(errno)));
  }
  const std::filesystem::path made(pattern);
  // Every failure below removes the half-made file; `err` is saved first.
  auto failed = [&](int err, std::string_view what, const std::filesystem::path& path) {
    out.reset();
    ::unlink(made.c_str());
    return base::fail(base::newError("{} {}: {}", what, quoted(path), errnoText(err)));
  };
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return failed(errno, "open", from);
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno, "read", from);
    if (n == 0) break;
    // A write may take less than offered: if 40000 of 65536 bytes go out, the next round offers
    // the remaining 25536.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return failed(errno, "write", made);
      done += w;
    }
  }
  if (::fchmod(out.get(), mode) != 0) return failed(errno, "set the mode of", made);
  // Flushed before any rename, so that after a power loss the final name does not lead to a file
  // whose contents never reached the disk.
  if (::fsync(out.get()) != 0) return failed(errno, "flush", made);
  if (!out.close()) return failed(errno, "close", made);
  return made;
}

// Makes a rename in `folder` itself last through a power loss. Best effort: a failure is not
// reported, as the rename has already happened.
void syncFolder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

// startSwap also begins from this list, so inherited swap variables cannot appear twice beside the
// ones it adds.
std::vector<std::string> environmentWithoutSwap() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!isSwapVariable(*e)) env.emplace_back(*e);
  }
  return env;
}

// Returns as soon as the swap process runs, not when the swap is done. `waitFor` should be the
// calling process: the other side waits only for its own parent, and gives the update up if that
// has not ended within kOldProcessTimeout.
base::Error startSwap(const SwapRequest& request) {
  std::vector<std::string> env = environmentWithoutSwap();
  env.push_back(std::string(kSwapFolderVar) + "=" + request.stageFolder.string());
  env.push_back(std::string(kSwapPidVar) + "=" + std::to_string(request.waitFor));
  env.push_back(std::string(kSwapTargetVar) + "=" + request.target.string());
  if (base::Error err = spawnProgram(request.program, env))
    return base::wrap(err, "start the swap process");
  return {};
}

bool waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Fd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (fd.get() < 0) {
    // No such process means it has already ended. Any other error leads to the loop below, where a
    // refusal such as EPERM still counts as running.
    if (errno == ESRCH) return true;
    // Without pidfd (kernels before 5.3) ask every few milliseconds.
    while (::kill(pid, 0) == 0 || errno != ESRCH) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  for (;;) {
    // Worked out anew each round, so a signal does not restart the wait: interrupted 15 s into 60
    // s, the next poll gets at most 45 s. The floor of 0 matters because a negative timeout makes
    // poll wait without end.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{.fd = fd.get(), .events = POLLIN, .revents = 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Returns no error only when the new version was started. An error can still leave the previous
// version running, and the message tells which case it was.
base::Error replaceAndStart(const std::filesystem::path& newFile,
                            const std::filesystem::path& target,
                            const std::vector<std::string>& env) {
  struct stat newStat {};
  if (::lstat(newFile.c_str(), &newStat) != 0 || !S_ISREG(newStat.st_mode)) {
    return base::newError("the staged update has no executable {}", quoted(newFile.filename()));
  }
  struct stat oldStat {};
  if (::stat(target.c_str(), &oldStat) != 0)
    return base::newError("stat {}: {}", quoted(target), errnoText(errno));
  // The new file takes over the old one's permission bits, not the staged file's. Set-id and
  // sticky bits are dropped: 04755 becomes 0755.
  const mode_t mode = oldStat.st_mode & 0777;

  // Copied rather than moved, since the stage may be on another file system, where rename fails.
  // The target is still untouched if this goes wrong.
  auto fresh = copyBeside(newFile, target, mode, "update");
  if (!fresh) return fresh.error();

  // The old executable stays reachable beside the new one until the new one
  // has started, so a failed start can put it back.
  const std::filesystem::path previous =
      target.parent_path() / ("." + target.filename().string() + ".previous");
  ::unlink(previous.c_str());
  // A hard link keeps the old contents reachable when the rename below takes over the target's
  // name. It fails if the name exists, hence the unlink before it; where linking is not possible,
  // a full copy serves instead.
  if (::link(target.c_str(), previous.c_str()) != 0) {
    auto copy = copyBeside(target, target, mode, "previous");
    if (!copy || ::rename(copy->c_str(), previous.c_str()) != 0) {
      if (copy) ::unlink(copy->c_str());
      ::unlink(fresh->c_str());
      return base::newError("keep the previous version of {}: could not copy it", quoted(target));
    }
  }
  // The rename is atomic: the target's name leads to the whole old file or the whole new one, with
  // no gap between.
  if (::rename(fresh->c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(fresh->c_str());
    ::unlink(previous.c_str());
    return base::newError("replace {}: {}", quoted(target), errnoText(err));
  }
  syncFolder(target.parent_path());

  if (base::Error started = spawnProgram(target, env)) {
    // This moves the previous copy back over the target, so no separate unlink is needed. If it
    // fails, the copy stays beside the target.
    if (::rename(previous.c_str(), target.c_str()) != 0) {
      return base::newError("{}; the previous version could not be put back: {}", started.message(),
                            errnoText(errno));
    }
    syncFolder(target.parent_path());
    if (base::Error again = spawnProgram(target, env)) {
      return base::newError("{}; the previous version was put back but did not start: {}",
                            started.message(), again.message());
    }
    return base::newError("{}; the previous version was put back and started", started.message());
  }
  ::unlink(previous.c_str());
  return {};
}

// No value means an ordinary start, and the caller carries on. Otherwise 0 means replaced and
// started, 1 not applied, 2 refused. Call it before other threads start, because unsetenv must not
// run while they read the environment.
std::optional<int> runSwapIfRequested() {
  const auto folderText = base::env::lookup(kSwapFolderVar);
  if (!folderText) return std::nullopt;
  const std::string pidText = base::env::get(kSwapPidVar);
  const std::filesystem::path target(base::env::get(kSwapTargetVar));
  // The started program must not swap again.
  ::unsetenv(kSwapFolderVar);
  ::unsetenv(kSwapPidVar);
  ::unsetenv(kSwapTargetVar);

  // isStageFolder compares the parent path with the root as text, so both are normalised:
  // /c/updates/../updates/stage-a becomes /c/updates/stage-a, whose parent is /c/updates.
  const std::filesystem::path folder = std::filesystem::path(*folderText).lexically_normal();
  auto root = defaultStagingRoot();
  // Must come before any removeQuietly here, which deletes recursively: a folder that fails this
  // check is left alone.
  if (!root || !isStageFolder(root->lexically_normal(), folder)) {
    base::logf("auto-update: swap refused: {} is not an update stage folder",
               base::quote(*folderText));
    return 2;
  }
  pid_t pid = 0;
  // The number must fill the whole text, so "123x" and an empty value are refused. Zero and
  // negative ids are refused too, since kill takes those as process groups.
  const auto [end, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  struct stat targetStat {};
  if (ec != std::errc() || end != pidText.data() + pidText.size() || pid <= 0 ||
      !target.is_absolute() || ::lstat(target.c_str(), &targetStat) != 0 ||
      !S_ISREG(targetStat.st_mode)) {
    base::logf("auto-update: swap refused: bad process id {} or executable {}",
               base::quote(pidText), quoted(target));
    removeQuietly(folder);
    return 2;
  }

  // The old run is this process's parent: once it has ended, another process
  // adopts this one.
  if (::getppid() == pid && !waitForExit(pid, kOldProcessTimeout)) {
    base::logf("auto-update: the previous run (process {}) did not end; the update was not applied",
               pid);
    removeQuietly(folder);
    return 1;
  }

  // The staged executable must bear the target's file name: for /opt/app/tool, `tool` is looked up
  // in the stage's files folder.
  const std::filesystem::path newFile = folder / kStageFilesFolder / target.filename();
  base::Error err = replaceAndStart(newFile, target, environmentWithoutSwap());
  removeQuietly(folder);
  if (err) {
    base::logf("auto-update: could not replace {}: {}", quoted(target), err.message());
    return 1;
  }
  base::logf("auto-update: replaced {} and started the new version", quoted(target));
  return 0;
}

}  // namespace desktop::selfupdate
