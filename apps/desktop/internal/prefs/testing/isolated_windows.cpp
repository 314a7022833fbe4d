/*
 * Runs the body in the calling process, so whatever it changes there stays changed, and turns down
 * a run without file writes before the body starts.
 */
#include "apps/desktop/internal/prefs/testing/isolated.h"

namespace desktop::prefs::testing {

IsolatedOutcome runIsolated(const std::function<std::string()>& body, bool noFileWrites) {
  if (noFileWrites) return {"", false, "no file size limit on Windows"};
  return {body(), true, "ran in place"};
}

std::string fileSizeLimitUnavailable() { return "Windows has no per-process limit on the size of written files"; }

}  // namespace desktop::prefs::testing
