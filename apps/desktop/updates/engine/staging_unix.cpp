#include "apps/desktop/updates/engine/staging.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "apps/desktop/updates/engine/install_pair.h"
#include "pkg/base/env.h"
#include "pkg/base/errno_text.h"
#include "pkg/base/quote.h"

namespace desktop::selfupdate {
namespace {

constexpr std::string_view kStagePrefix = "stage-";

constexpr std::size_t kVersionRecordLimit = 256;
// A stage folder without a lock file is someone's only this long after it
// was made.
constexpr auto kUnlockedStageGrace = std::chrono::minutes(1);

// Opens `path` (not through a link) and takes its flock without waiting:
// the descriptor when no one else holds it, else -1.
int lockIfFree(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint64_t bytesBelow(const std::filesystem::path& folder) {
  std::uint64_t bytes = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      bytes += static_cast<std::uint64_t>(st.st_size);
  }
  return bytes;
}

bool olderThan(const struct stat& st, std::chrono::seconds age) {
  const auto made = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
  return std::chrono::system_clock::now() - made > age;
}

// A stage folder no live process holds goes, with its contents.
void removeStaleStage(const std::filesystem::path& folder, Leftovers& removed) {
  const int fd = lockIfFree(folder / kStageLockFile);
  if (fd < 0) {
    struct stat lockStat {};
    struct stat folderStat {};
    // A lock file held by someone: in use. No lock file: in use while young,
    // unless it is empty (a removal cut short after its lock file went).
    if (::lstat((folder / kStageLockFile).c_str(), &lockStat) == 0) return;
    if (::rmdir(folder.c_str()) == 0) {
      removed.entries += 1;
      return;
    }
    if (::lstat(folder.c_str(), &folderStat) != 0 || !olderThan(folderStat, kUnlockedStageGrace))
      return;
  }
  removed.bytes += bytesBelow(folder);
  removed.entries += 1;
  removeStageFolder(folder);
  if (fd >= 0) ::close(fd);
}

// Whether `file` is "<prefix>XXXXXX" with mkostemp's six letters or digits.
bool isMadeFrom(std::string_view file, std::string_view prefix) {
  if (file.size() != prefix.size() + 6 || !file.starts_with(prefix)) return false;
  for (const char c : file.substr(prefix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Exactly the names a swap makes beside the program and its window program:
// ".<name>.update-XXXXXX", ".<name>.previous-XXXXXX", and the program's
// ".<name>.previous" (the window program's goes through
// restoreInterruptedPair). A user's ".<name>.previous.bak" is not one.
bool isSwapTemporary(std::string_view file, const std::string& program, const std::string& window) {
  if (file == "." + program + ".previous") return true;
  for (const std::string& name : {program, window}) {
    for (const char* tag : {".update-", ".previous-"}) {
      if (isMadeFrom(file, "." + name + tag)) return true;
    }
  }
  return false;
}

// A swap temporary beside the executable: a regular file of this user that
// no running swap holds.
void removeStaleTemporary(const std::filesystem::path& file, Leftovers& removed) {
  const int fd = lockIfFree(file);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      ::unlink(file.c_str()) == 0) {
    removed.bytes += static_cast<std::uint64_t>(st.st_size);
    removed.entries += 1;
  }
  ::close(fd);
}

}  // namespace

base::Result<std::filesystem::path> defaultStagingRoot() {
  // The XDG base directory rules ignore a relative XDG_CACHE_HOME.
  const std::string xdg = base::env::get("XDG_CACHE_HOME");
  if (!xdg.empty() && xdg.front() == '/')
    return std::filesystem::path(xdg) / "Fernhollow" / "updates";
  const std::string home = base::env::get("HOME");
  if (!home.empty() && home.front() == '/')
    return std::filesystem::path(home) / ".cache" / "Fernhollow" / "updates";
  return base::fail(base::newError(
      "no cache folder for updates: neither XDG_CACHE_HOME nor HOME is an absolute path"));
}

base::Error preparePrivateFolder(const std::filesystem::path& root) {
  const std::string name = base::quote(root.string());
  std::error_code ec;
  std::filesystem::create_directories(root.parent_path(), ec);
  if (ec) return base::newError("cannot make the update staging folder {}: {}", name, ec.message());
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::newError("cannot make the update staging folder {}: {}", name, base::errnoText(errno));
  }
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    return base::newError("cannot use the update staging folder {}: {}", name, base::errnoText(errno));
  }
  if (!S_ISDIR(st.st_mode))
    return base::newError("the update staging folder {} is not a directory", name);
  if (st.st_uid != ::geteuid())
    return base::newError("the update staging folder {} belongs to another user", name);
  if ((st.st_mode & 07777) != 0700 && ::chmod(root.c_str(), 0700) != 0) {
    return base::newError("cannot make the update staging folder {} private: {}", name,
                          base::errnoText(errno));
  }
  return {};
}

StageFolder::~StageFolder() { release(); }

StageFolder::StageFolder(StageFolder&& other) noexcept
    : path_(std::move(other.path_)), lockFd_(std::exchange(other.lockFd_, -1)) {}

StageFolder& StageFolder::operator=(StageFolder&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    lockFd_ = std::exchange(other.lockFd_, -1);
  }
  return *this;
}

void StageFolder::release() {
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
}

void StageFolder::remove() {
  if (!path_.empty()) removeStageFolder(path_);
  release();
}

base::Result<StageFolder> makeStageFolder(const std::filesystem::path& root) {
  // A copy starting at this moment may take the new, still empty folder for
  // a leftover and remove it before it is locked: then another is made.
  for (int attempt = 1;; ++attempt) {
    std::string pattern = (root / (std::string(kStagePrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return base::fail(base::newError("cannot make a stage folder in {}: {}",
                                       base::quote(root.string()), base::errnoText(errno)));
    }
    const std::filesystem::path folder(pattern);
    const std::filesystem::path lockPath = folder / kStageLockFile;
    const int fd =
        ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) return StageFolder(folder, fd);
    const int err = errno;
    if (fd >= 0) ::close(fd);
    removeQuietly(folder);
    if (err != ENOENT || attempt == 3) {
      return base::fail(base::newError("cannot lock the stage folder {}: {}", base::quote(pattern),
                                       base::errnoText(err)));
    }
  }
}

bool isStageFolder(const std::filesystem::path& root, const std::filesystem::path& folder) {
  if (!folder.is_absolute() || folder.parent_path() != root) return false;
  if (!folder.filename().string().starts_with(kStagePrefix)) return false;
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void removeQuietly(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

void removeStageFolder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().filename() != kStageLockFile) entries.push_back(entry.path());
  }
  for (const auto& entry : entries) removeQuietly(entry);
  ::unlink((folder / kStageLockFile).c_str());
  ::rmdir(folder.c_str());
}

Leftovers removeLeftovers(const std::filesystem::path& root,
                          const std::filesystem::path& executable) {
  Leftovers removed;
  std::vector<std::filesystem::path> stages;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    if (isStageFolder(root, entry.path())) stages.push_back(entry.path());
  }
  for (const auto& folder : stages) removeStaleStage(folder, removed);

  // First the window program's previous copy, which says whether a swap cut
  // short had replaced the executable yet; restoreInterruptedPair alone
  // removes it. Then what the swap leaves beside either program.
  const std::filesystem::path window = windowProgramBeside(executable);
  if (restoreInterruptedPair(executable) != PairRepair::None) removed.entries += 1;
  // An unconfirmed pair keeps its previous copy for the next start's check.
  const bool unconfirmed = std::filesystem::exists(unconfirmedMarkOf(executable), ec);
  std::vector<std::filesystem::path> temporaries;
  for (const auto& entry : std::filesystem::directory_iterator(executable.parent_path(), ec)) {
    if (isSwapTemporary(entry.path().filename().string(), executable.filename().string(),
                        window.filename().string()) &&
        !(unconfirmed && entry.path() == previousOf(executable))) {
      temporaries.push_back(entry.path());
    }
  }
  for (const auto& file : temporaries) removeStaleTemporary(file, removed);
  return removed;
}

void rememberRolledBack(const std::filesystem::path& root, const std::string& version) {
  const std::filesystem::path path = root / kRolledBackFile;
  const std::filesystem::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << version << '\n';
    if (!out.flush()) return;
  }
  std::error_code ignored;
  std::filesystem::rename(temp, path, ignored);
}

std::string rolledBackVersion(const std::filesystem::path& root) {
  std::ifstream in(root / kRolledBackFile, std::ios::binary);
  std::string text(kVersionRecordLimit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace desktop::selfupdate
