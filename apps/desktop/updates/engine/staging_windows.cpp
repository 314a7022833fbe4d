// Staging on Windows: the root below the user's local application data, and
// a stage's lock is an open handle of its lock file. Another process's open
// handle makes an exclusive open fail, so a stage whose lock file opens
// exclusively has no live owner.
#include <cctype>
#include <chrono>
#include <fstream>
#include <random>
#include <utility>
#include <vector>

#include "apps/desktop/updates/engine/install_pair.h"
#include "apps/desktop/updates/engine/process_windows.h"
#include "apps/desktop/updates/engine/staging.h"
#include "apps/desktop/updates/engine/swap_lock_windows.h"
#include "pkg/base/env.h"
#include "pkg/base/quote.h"
#include "pkg/base/utf16.h"

namespace desktop::selfupdate {
namespace {

constexpr std::string_view kStagePrefix = "stage-";
constexpr std::size_t kVersionRecordLimit = 256;
constexpr auto kUnlockedStageGrace = std::chrono::minutes(1);

// The lock file opened exclusively: a handle when no one else has it open.
Handle lockIfFree(const std::filesystem::path& path) {
  return Handle(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

std::uint64_t bytesBelow(const std::filesystem::path& folder) {
  std::uint64_t bytes = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code e;
    if (it->is_regular_file(e)) bytes += it->file_size(e);
  }
  return bytes;
}

bool youngerThan(const std::filesystem::path& path, std::chrono::seconds age) {
  std::error_code ec;
  const auto made = std::filesystem::last_write_time(path, ec);
  return !ec && std::filesystem::file_time_type::clock::now() - made <= age;
}

void removeStaleStage(const std::filesystem::path& folder, Leftovers& removed) {
  const std::filesystem::path lockPath = folder / kStageLockFile;
  Handle lock = lockIfFree(lockPath);
  std::error_code ec;
  if (!lock) {
    // A lock file someone has open: in use. No lock file: in use while
    // young, unless it is empty (a removal cut short after its lock went).
    if (std::filesystem::exists(std::filesystem::symlink_status(lockPath, ec))) return;
    if (std::filesystem::remove(folder, ec)) {
      removed.entries += 1;
      return;
    }
    if (youngerThan(folder, kUnlockedStageGrace)) return;
  }
  removed.bytes += bytesBelow(folder);
  removed.entries += 1;
  lock.reset();
  removeStageFolder(folder);
}

bool isMadeFrom(std::string_view file, std::string_view prefix) {
  if (file.size() != prefix.size() + 6 || !file.starts_with(prefix)) return false;
  for (const char c : file.substr(prefix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool isSwapTemporary(std::string_view file, const std::string& program, const std::string& window) {
  if (file == "." + program + ".previous") return true;
  for (const std::string& name : {program, window}) {
    for (const char* tag : {".update-", ".previous-"}) {
      if (isMadeFrom(file, "." + name + tag)) return true;
    }
  }
  return false;
}

std::string randomTag() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string tag(6, 'x');
  for (char& c : tag) c = kLetters[random() % (sizeof kLetters - 1)];
  return tag;
}

}  // namespace

base::Result<std::filesystem::path> defaultStagingRoot() {
  const std::filesystem::path local(base::widen(base::env::get("LOCALAPPDATA")));
  if (local.is_absolute()) return local / "Fernhollow" / "updates";
  return base::fail(base::newError("no cache folder for updates: LOCALAPPDATA is not an absolute path"));
}

base::Error preparePrivateFolder(const std::filesystem::path& root) {
  const std::string name = quoted(root);
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(root, ec);
  if (std::filesystem::is_symlink(status))
    return base::newError("the update staging folder {} is not a directory", name);
  std::filesystem::create_directories(root, ec);
  if (ec) return base::newError("cannot make the update staging folder {}: {}", name, ec.message());
  // A junction or link would lead the stages elsewhere.
  const DWORD attributes = ::GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return base::newError("the update staging folder {} is not a directory", name);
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
  if (lockFd_ != -1) ::CloseHandle(handleFromNumber(lockFd_));
  lockFd_ = -1;
}

void StageFolder::remove() {
  // The lock file cannot go while this handle has it open.
  const std::filesystem::path folder = path_;
  release();
  if (!folder.empty()) removeStageFolder(folder);
}

base::Result<StageFolder> makeStageFolder(const std::filesystem::path& root) {
  for (int attempt = 1;; ++attempt) {
    const std::filesystem::path folder = root / (std::string(kStagePrefix) + randomTag());
    if (!::CreateDirectoryW(folder.c_str(), nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_ALREADY_EXISTS && attempt < 10) continue;
      return base::fail(base::newError("cannot make a stage folder in {}: {}", quoted(root),
                                       lastErrorText(error)));
    }
    const HANDLE lock = ::CreateFileW((folder / kStageLockFile).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock != INVALID_HANDLE_VALUE) return StageFolder(folder, handleNumber(lock));
    const DWORD error = ::GetLastError();
    removeQuietly(folder);
    // A copy starting at this moment may have taken the empty folder for a
    // leftover: then another is made.
    if (error != ERROR_PATH_NOT_FOUND || attempt >= 3) {
      return base::fail(base::newError("cannot lock the stage folder {}: {}", quoted(folder),
                                       lastErrorText(error)));
    }
  }
}

bool isStageFolder(const std::filesystem::path& root, const std::filesystem::path& folder) {
  if (!folder.is_absolute() || folder.parent_path() != root) return false;
  if (!folder.filename().string().starts_with(kStagePrefix)) return false;
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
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
  std::filesystem::remove(folder / kStageLockFile, ec);
  std::filesystem::remove(folder, ec);
}

Leftovers removeLeftovers(const std::filesystem::path& root, const std::filesystem::path& executable) {
  Leftovers removed;
  std::vector<std::filesystem::path> stages;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    if (isStageFolder(root, entry.path())) stages.push_back(entry.path());
  }
  for (const auto& folder : stages) removeStaleStage(folder, removed);

  // Beside the program only while no swap of it is at work. First the
  // window program's previous copy, which says whether a swap cut short had
  // replaced the program yet; while it stays (its program still runs), so
  // does the program's own previous copy, which that question needs.
  if (swapLockHeld(executable)) return removed;
  const std::filesystem::path window = windowProgramBeside(executable);
  if (restoreInterruptedPair(executable) != PairRepair::None) removed.entries += 1;
  const bool windowCopyStays = std::filesystem::exists(previousOf(window), ec);
  std::vector<std::filesystem::path> temporaries;
  for (const auto& entry : std::filesystem::directory_iterator(executable.parent_path(), ec)) {
    if (isSwapTemporary(entry.path().filename().string(), executable.filename().string(),
                        window.filename().string()) &&
        !(windowCopyStays && entry.path() == previousOf(executable))) {
      temporaries.push_back(entry.path());
    }
  }
  for (const auto& file : temporaries) {
    std::error_code e;
    const auto size = std::filesystem::file_size(file, e);
    // A program still running from its copy keeps it until it ends.
    if (::DeleteFileW(file.c_str())) {
      removed.entries += 1;
      removed.bytes += e ? 0 : size;
    }
  }
  return removed;
}

void rememberRolledBack(const std::filesystem::path& root, const std::string& version) {
  const std::filesystem::path path = root / kRolledBackFile;
  std::filesystem::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << version << '\n';
    if (!out.flush()) return;
  }
  ::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

std::string rolledBackVersion(const std::filesystem::path& root) {
  std::ifstream in(root / kRolledBackFile, std::ios::binary);
  std::string text(kVersionRecordLimit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace desktop::selfupdate
