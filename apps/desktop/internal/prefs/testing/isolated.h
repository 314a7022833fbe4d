// Running a piece of a test apart from the test process where the platform
// can (isolated_unix.cpp forks a child; isolated_windows.cpp, without fork,
// runs it in place).
#pragma once

#include <functional>
#include <string>

namespace desktop::prefs::testing {

struct IsolatedOutcome {
  std::string output;          // what the body returned
  bool endedNormally = false;  // the child (if any) exited with status 0
  std::string status;          // how it ended, for a failure message
};

// Runs `body`; with `noFileWrites` under a file size limit of zero bytes, so
// every write to a file fails. The child ends with _exit, so no test state of
// this process runs twice.
IsolatedOutcome runIsolated(const std::function<std::string()>& body, bool noFileWrites = false);

// Why writes cannot be made to fail by a limit here ("" where they can).
std::string fileSizeLimitUnavailable();

}  // namespace desktop::prefs::testing
