#include "apps/desktop/updates/engine/program_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include "pkg/base/quote.h"

namespace desktop::selfupdate {

// A program of the archive must be an executable regular file.
base::Error checkProgram(const std::filesystem::path& files, const char* name) {
  struct stat st {};
  if (::lstat((files / name).c_str(), &st) != 0)
    return base::newError("update archive has no executable {}", base::quote(name));
  if (!S_ISREG(st.st_mode))
    return base::newError("update archive's {} is not a regular file", base::quote(name));
  if ((st.st_mode & S_IXUSR) == 0)
    return base::newError("update archive's {} is not executable", base::quote(name));
  return {};
}

// Refuses, before anything is downloaded, an executable that an update could
// not replace: one that is gone or is not a regular file.
base::Error checkReplaceable(const std::filesystem::path& executable) {
  struct stat st {};
  if (executable.filename().string().ends_with(" (deleted)") ||
      ::stat(executable.c_str(), &st) != 0) {
    return base::newError("cannot update in place: the running executable {} is gone",
                          base::quote(executable.string()));
  }
  if (!S_ISREG(st.st_mode)) {
    return base::newError("cannot update in place: {} is not a regular file",
                          base::quote(executable.string()));
  }
  return {};
}

pid_t currentProcessId() { return ::getpid(); }

}  // namespace desktop::selfupdate
