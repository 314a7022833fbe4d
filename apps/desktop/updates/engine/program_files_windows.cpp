/*
 * Checks program files by their type and turns a bad state into a message; an empty error means
 * the file passed.
 */
#include <windows.h>

#include "apps/desktop/updates/engine/program_files.h"
#include "pkg/base/quote.h"

namespace desktop::selfupdate {

base::Error checkProgram(const std::filesystem::path& files, const char* name) {
  std::error_code ec;
  // Looks at the entry itself, so a symbolic link in the archive is refused even when it points to
  // a regular file.
  const auto status = std::filesystem::symlink_status(files / name, ec);
  if (ec || !std::filesystem::exists(status))
    return base::newError("update archive has no executable {}", base::quote(name));
  if (!std::filesystem::is_regular_file(status))
    return base::newError("update archive's {} is not a regular file", base::quote(name));
  return {};
}

base::Error checkReplaceable(const std::filesystem::path& executable) {
  std::error_code ec;
  // Follows links, unlike checkProgram, so a path that is a link passes when its target is a
  // regular file.
  const auto status = std::filesystem::status(executable, ec);
  if (ec || !std::filesystem::exists(status)) {
    return base::newError("cannot update in place: the running executable {} is gone",
                          base::quote(executable.string()));
  }
  if (!std::filesystem::is_regular_file(status)) {
    return base::newError("cannot update in place: {} is not a regular file",
                          base::quote(executable.string()));
  }
  return {};
}

pid_t currentProcessId() { return static_cast<pid_t>(::GetCurrentProcessId()); }

}  // namespace desktop::selfupdate
