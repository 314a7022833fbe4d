/*
 * Judges whether the program can be updated in place by whether its folder can be written.
 * CheckLocation reads the executable's path from /proc/self/exe and gives the parent folder to
 * checkFolder, which turns the probe's errno value into an empty error or a message naming the
 * folder.
 */
#include "apps/desktop/internal/updates/location.h"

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

base::Error CheckLocation() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::newError("cannot find the running executable: {}", ec.message());
  return checkFolder(exe.parent_path());
}

}  // namespace desktop::updates
