// The private folder updates are staged in, below the user's cache folder,
// and the stage folders in it. Each stage folder is owned through an flock on
// its lock file, held by the process that made it (and passed on to the swap
// process), so a copy that starts later can tell a stage in use from one
// left behind by a process that died.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "pkg/base/result.h"

namespace desktop::selfupdate {

// The lock file inside every stage folder.
inline constexpr const char* kStageLockFile = "owner.lock";
// The file in the staging root that names the version last rolled back.
inline constexpr const char* kRolledBackFile = "rolled-back";

// "$XDG_CACHE_HOME/Fernhollow/updates" when XDG_CACHE_HOME is an absolute
// path, else "$HOME/.cache/Fernhollow/updates". Fails when neither is usable.
// On Windows "%LOCALAPPDATA%\Fernhollow\updates"; a stage's lock is an open
// handle of its lock file there, and the swap's mutex guards the files beside
// the program (swap_lock_windows.h).
base::Result<std::filesystem::path> defaultStagingRoot();

// Makes `root` (and missing parents) and leaves it a directory of this user
// with mode 0700. Fails when it is a symbolic link, not a directory, owned by
// someone else, or cannot be made.
base::Error preparePrivateFolder(const std::filesystem::path& root);

// A stage folder and the lock that says it is in use. Moving it moves the
// lock; destroying it releases the lock but leaves the folder (remove() also
// removes the folder, before letting go of the lock).
class StageFolder {
 public:
  StageFolder() = default;
  StageFolder(std::filesystem::path path, int lockFd) : path_(std::move(path)), lockFd_(lockFd) {}
  ~StageFolder();
  StageFolder(StageFolder&& other) noexcept;
  StageFolder& operator=(StageFolder&& other) noexcept;
  StageFolder(const StageFolder&) = delete;
  StageFolder& operator=(const StageFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The descriptor holding the lock (close-on-exec; on Windows a handle's
  // number, not inherited); -1 when none.
  int lockFd() const { return lockFd_; }
  // Removes the folder and its contents, then releases the lock.
  void remove();

 private:
  void release();
  std::filesystem::path path_;
  int lockFd_ = -1;
};

// A fresh folder "stage-XXXXXX" in root, mode 0700, locked by this process.
base::Result<StageFolder> makeStageFolder(const std::filesystem::path& root);

// Whether `folder` is a stage folder made by makeStageFolder directly inside
// root (a real directory, not a link); the swap process removes only those.
bool isStageFolder(const std::filesystem::path& root, const std::filesystem::path& folder);

// Removes a folder and its contents, ignoring errors.
void removeQuietly(const std::filesystem::path& folder);

// Removes a stage folder, its lock file last: a removal cut short leaves a
// folder that removeLeftovers still recognises as left behind.
void removeStageFolder(const std::filesystem::path& folder);

// What removeLeftovers took away.
struct Leftovers {
  int entries = 0;          // stage folders and files beside the executable
  std::uint64_t bytes = 0;  // the bytes of the files among them
};

// Removes what an update run that ended abnormally left behind: stage
// folders in `root` whose lock no live process holds (a folder without a
// lock file once it is empty or a minute old, as its maker may be about to
// lock it), and the swap's temporaries beside `executable` that no running
// swap holds: exactly the names it makes, ".<name>.update-XXXXXX",
// ".<name>.previous-XXXXXX" and ".<name>.previous", and the same of the window
// program beside it. A window program's previous copy is first used to put
// right a pair the swap left half-way (restoreInterruptedPair).
Leftovers removeLeftovers(const std::filesystem::path& root,
                          const std::filesystem::path& executable);

// Records that the update to `version` was rolled back (best effort), and
// reads that record: the version, or empty when there is none.
void rememberRolledBack(const std::filesystem::path& root, const std::string& version);
std::string rolledBackVersion(const std::filesystem::path& root);

}  // namespace desktop::selfupdate
