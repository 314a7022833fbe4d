/*
 * Answers from compile-time facts for the platform and architecture, and from procfs for the
 * executable's path.
 */
#include "apps/desktop/updates/engine/platform.h"

namespace desktop::selfupdate {

std::string runningPlatform() {
  return "linux";
}

std::string runningArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

base::Result<std::filesystem::path> runningExecutable() {
  std::error_code ec;
  // The kernel adds " (deleted)" to this link's target once the file is unlinked; checkReplaceable
  // looks for that suffix.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::fail(base::newError("cannot find the running executable: {}", ec.message()));
  return exe;
}

}  // namespace desktop::selfupdate
