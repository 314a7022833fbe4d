/*
 * Reads the report limit from the environment, with kHealthLimit as the fallback.
 */
#include "apps/desktop/updates/engine/health.h"

#include <charconv>
#include <string>

#include "pkg/base/env.h"

namespace desktop::selfupdate {

std::chrono::milliseconds healthLimit() {
  const std::string text = base::env::get(kHealthLimitVar);
  long long ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // Parsing stops at the first non-digit, so the end check refuses "500ms"; overflow sets ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || ms <= 0)
    return kHealthLimit;
  return std::chrono::milliseconds(ms);
}

}  // namespace desktop::selfupdate
