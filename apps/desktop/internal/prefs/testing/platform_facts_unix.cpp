/*
 * Answers the platform questions for Linux: fixed texts where the system decides, and the
 * effective user id where the answer depends on who runs the tests. Giving a file away needs user
 * id 0, while permission bits bind only the other users, so exactly one of those two functions
 * returns "" in a run. The helpers that change files do so through system calls and report failure
 * as false.
 */
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "apps/desktop/internal/prefs/testing/platform_facts.h"

namespace desktop::prefs::testing {

// Nothing to add: with XDG_CONFIG_HOME unset, HOME alone leads to .config.
Variables configFolderVariables(const std::filesystem::path&) { return {}; }

std::filesystem::path configFolderUnder(const std::filesystem::path& home) { return home / ".config"; }

std::string configFolderVariable() { return "XDG_CONFIG_HOME"; }

// Both variables go, since either one could still supply a folder.
Variables noConfigFolder(bool emptyValues) {
  if (emptyValues) return {{"HOME", ""}, {"XDG_CONFIG_HOME", ""}};
  return {{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
}

std::string noConfigFolderMessage() { return "neither $XDG_CONFIG_HOME nor $HOME are defined"; }

// With HOME as ".", the folder would be .config below the working folder, which
// relativeFernhollowFolder spells out.
Variables relativeConfigFolder() { return {{"HOME", "."}}; }

std::filesystem::path relativeFernhollowFolder() { return std::filesystem::path(".config") / "Fernhollow"; }

std::string relativeConfigFolderMessage() { return "neither $XDG_CONFIG_HOME nor $HOME is an absolute path"; }

std::string systemHome() {
  const struct passwd* entry = ::getpwuid(::getuid());
  // A user without a password entry yields "".
  return entry ? entry->pw_dir : "";
}

// For /home/u this gives ///home/u/./, where the extra slashes and the "." drop out in cleaning.
std::string otherSpelling(const std::string& home) { return "//" + home + "/./"; }

std::string buildOS() { return "linux"; }

std::string programFileName(std::string_view name) { return std::string(name); }

bool setModifiedTime(const std::filesystem::path& path, std::int64_t seconds) {
  const struct timespec times[2] = {{seconds, 500}, {seconds, 500}};
  // AT_SYMLINK_NOFOLLOW stamps a link itself, not its target.
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string socketFilesUnavailable() { return {}; }

bool makeSocketFile(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // The zeroed struct and a count one short of the array keep the path terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool bound = ::bind(fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);  // the socket file stays
  return bound;
}

std::string exclusiveHoldUnavailable() {
  return "Linux has no share modes: a file another program holds open can still be opened";
}

std::shared_ptr<void> holdExclusively(const std::filesystem::path&) { return nullptr; }

std::string statusErrorsUnavailable() { return {}; }

std::string otherOwnersUnavailable() {
  return ::geteuid() == 0 ? "" : "giving a file another owner needs the superuser";
}

bool giveToAnotherOwner(const std::filesystem::path& path) { return ::chown(path.c_str(), 65534, 65534) == 0; }

std::string driveRootUnavailable() { return "Linux has one file system root and no drives: a test may not write there"; }

std::shared_ptr<void> claimDriveRoot(std::filesystem::path*) { return nullptr; }

std::string invalidEnvironmentTextUnavailable() { return {}; }

std::string renameOntoFolderCause() { return "is a directory"; }

std::string permissionsUnavailable() {
  return ::geteuid() == 0 ? "folder permissions do not stop the superuser" : "";
}

}  // namespace desktop::prefs::testing
