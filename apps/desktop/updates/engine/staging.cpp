/*
 * Chooses the staging root, makes it private to this user, and creates, recognises and deletes
 * stage folders in it. preparePrivateFolder has to succeed before makeStageFolder, which does not
 * create a missing root.
 */
#include "apps/desktop/updates/engine/staging.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "pkg/base/env.h"
#include "pkg/base/quote.h"

namespace desktop::selfupdate {
namespace {

// Shared by makeStageFolder and isStageFolder, so that what one creates the other recognises.
constexpr std::string_view kStagePrefix = "stage-";

std::string errnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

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
  // An existing entry is accepted here and judged by the checks below.
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::newError("cannot make the update staging folder {}: {}", name, errnoText(errno));
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at `root` fails the directory test even if it
  // leads to a folder.
  if (::lstat(root.c_str(), &st) != 0) {
    return base::newError("cannot use the update staging folder {}: {}", name, errnoText(errno));
  }
  if (!S_ISDIR(st.st_mode))
    return base::newError("the update staging folder {} is not a directory", name);
  if (st.st_uid != ::geteuid())
    return base::newError("the update staging folder {} belongs to another user", name);
  // Narrows a folder that existed with wider access, such as 0755; the mask also catches the
  // set-id and sticky bits.
  if ((st.st_mode & 07777) != 0700 && ::chmod(root.c_str(), 0700) != 0) {
    return base::newError("cannot make the update staging folder {} private: {}", name,
                          errnoText(errno));
  }
  return {};
}

base::Result<std::filesystem::path> makeStageFolder(const std::filesystem::path& root) {
  std::string pattern = (root / (std::string(kStagePrefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X characters in `pattern` itself, which then holds the real path, and
  // creates the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return base::fail(base::newError("cannot make a stage folder in {}: {}",
                                     base::quote(root.string()), errnoText(errno)));
  }
  return std::filesystem::path(pattern);
}

bool isStageFolder(const std::filesystem::path& root, const std::filesystem::path& folder) {
  // Compares paths as written, without resolving them: for root `/c/updates`,
  // `/c/updates/stage-a1` matches, but `/c/updates/x/stage-a1` does not.
  if (!folder.is_absolute() || folder.parent_path() != root) return false;
  if (!folder.filename().string().starts_with(kStagePrefix)) return false;
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void removeQuietly(const std::filesystem::path& folder) {
  std::error_code ignored;
  // Deletes links inside the folder without touching their targets; an error can leave part of the
  // contents behind.
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace desktop::selfupdate
