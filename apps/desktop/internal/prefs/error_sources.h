// The sources of failure and identity the diagnostics report reads, given to
// the preferences session at start-up. Each may be absent (empty function).
#pragma once

#include <functional>
#include <string>

#include "apps/desktop/internal/profileclient/attempt.h"
#include "pkg/base/time.h"

namespace desktop::prefs {

// The last machine-list failure and when it happened; empty text and the
// zero time when the last list succeeded.
struct FleetFailure {
  std::string Message;
  base::Time At;
};

struct Errors {
  // The fleet session's LastFailure.
  std::function<FleetFailure()> Fleet;
  // The issue poller's LastError: the last issue-feed failure, "" when none.
  std::function<std::string()> Issues;
  // The fleet client cache's LastAttempt.
  std::function<profileclient::Attempt()> Signing;
};

}  // namespace desktop::prefs
