/*
 * Answers the platform questions on Linux from the environment, the password database and /proc.
 * The functions share no state, and each lookup is made afresh on every call. Where a system call
 * fills a buffer whose needed length is not known beforehand, the buffer is doubled and the call
 * repeated.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "apps/desktop/internal/prefs/platform.h"
#include "pkg/base/env.h"
#include "pkg/base/errno_text.h"

namespace desktop::prefs::platform {

base::Result<std::string> userConfigDir() {
  if (auto xdg = base::env::get("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') return xdg;
  const std::string home = base::env::get("HOME");
  // A relative HOME would put the file wherever the process happens to run.
  if (!home.empty() && home.front() == '/') return home + "/.config";
  // HOME alone decides which error is given: a relative XDG_CONFIG_HOME with no HOME ends in the
  // message below.
  if (!home.empty()) return base::fail(base::newError("neither $XDG_CONFIG_HOME nor $HOME is an absolute path"));
  return base::fail(base::newError("neither $XDG_CONFIG_HOME nor $HOME are defined"));
}

base::Result<std::string> homeDir() {
  const uid_t uid = ::getuid();
  // Only a starting size; sysconf gives -1 when it has no figure, and 1024 is used then.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. From 1024 the size doubles up to 1,048,576 bytes; at
    // that size ERANGE is returned as an error, so the loop ends.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0) return base::fail(base::newError("getpwuid_r {}: {}", uid, base::errnoText(rc)));
    // A user id without an entry is not a failure of the call: rc is 0 and found stays null.
    if (found == nullptr) return base::fail(base::newError("user id {} has no entry in the password database", uid));
    if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
      return base::fail(base::newError("the password database gives no home directory for user id {}", uid));
    }
    // pw_dir points into buffer, so the text is copied out before the buffer is freed.
    return std::string(found->pw_dir);
  }
}

base::Result<std::string> executablePath() {
  std::vector<char> buffer(1024);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return base::fail(base::newError("readlink /proc/self/exe: {}", base::errnoText(errno)));
    // readlink cuts a long path without saying so and adds no terminator. A result that fills the
    // buffer, such as 1024 of 1024 bytes, may be cut, so it is read again with 2048.
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

bool translocated() { return false; }

std::string_view os() { return "linux"; }

std::string_view arch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

std::string_view pathSeparator() { return "/"; }

}  // namespace desktop::prefs::platform
