#include "apps/desktop/shell/window_timings.h"

#include <charconv>
#include <string>

#include "pkg/base/env.h"
#include "pkg/base/log.h"

namespace desktop::shell {

WindowTimings windowTimings() {
  WindowTimings t;
  const std::string text = base::env::get("FERNHOLLOW_TEST_WINDOW_GRACE_MS");
  if (text.empty()) return t;
  long long ms = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms < 0) {
    base::logf("shell: FERNHOLLOW_TEST_WINDOW_GRACE_MS is not a whole number of milliseconds; ignored");
    return t;
  }
  t.grace = std::chrono::milliseconds(ms);
  return t;
}

}  // namespace desktop::shell
