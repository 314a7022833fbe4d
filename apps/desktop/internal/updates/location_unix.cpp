/*
 * Decides whether the running copy may replace itself. CheckLocation reads its path from
 * /proc/self/exe and passes it, with the effective user id and the build setting, to
 * checkExecutable, which returns the first refusal it meets; checkFolder has the last word. An
 * empty error means allowed.
 */
#include "apps/desktop/internal/updates/location_unix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "pkg/base/quote.h"

namespace desktop::updates {

int accessWriteProbe(const std::filesystem::path& folder) {
  return ::access(folder.c_str(), W_OK) == 0 ? 0 : errno;
}

base::Error checkFolder(const std::filesystem::path& folder, const WriteProbe& probe) {
  const int err = probe(folder);
  const std::string name = base::quote(folder.string());
  switch (err) {
    case 0:
      return {};
    case EROFS:
      return base::newError("cannot update in place: {} is on a read-only mount", name);
    case EACCES:
    case EPERM:
      return base::newError("cannot update in place: {} is not writable by this user", name);
    // The system's own text is kept, so ENOENT ends in "No such file or directory".
    default:
      return base::newError("cannot update in place: {} cannot be written: {}", name,
                            std::error_code(err, std::generic_category()).message());
  }
}

bool packageManaged() { return FH_PACKAGE_MANAGED != 0; }

base::Error checkExecutable(const std::filesystem::path& executable, uid_t user,
                            bool packageManaged, const WriteProbe& probe) {
  const std::string name = base::quote(executable.string());
  // Tested before the file is touched, so a packaged copy gets this answer even when its user owns
  // it.
  if (packageManaged) {
    return base::newError("cannot update in place: {} is installed by the package manager", name);
  }
  struct stat st {};
  // stat follows links, so the owner compared below is that of the file itself, not of a link to
  // it.
  if (::stat(executable.c_str(), &st) != 0) {
    return base::newError("cannot update in place: cannot look at {}: {}", name,
                          std::error_code(errno, std::generic_category()).message());
  }
  if (st.st_uid != user) {
    return base::newError("cannot update in place: {} belongs to another user", name);
  }
  // The folder is probed, not the file, because replacing a directory entry takes write permission
  // on the folder.
  return checkFolder(executable.parent_path(), probe);
}

base::Error CheckLocation() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::newError("cannot find the running executable: {}", ec.message());
  return checkExecutable(exe, ::geteuid(), packageManaged());
}

}  // namespace desktop::updates
