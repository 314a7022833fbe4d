/*
 * Starts from the default waits and lets one environment setting replace the grace period alone.
 */
#include "apps/desktop/shell/window_timings.h"

#include "pkg/base/env.h"

namespace desktop::shell {

WindowTimings windowTimings() {
  WindowTimings t;
  if (const auto grace = base::env::testMilliseconds("FERNHOLLOW_TEST_WINDOW_GRACE_MS")) t.grace = *grace;
  return t;
}

}  // namespace desktop::shell
