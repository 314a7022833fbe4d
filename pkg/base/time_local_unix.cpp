/*
 * Asks the C library for the zone's offset at the given instant, summer time included, through
 * localtime_r's tm_gmtoff.
 */
#include <ctime>

#include "pkg/base/time_local.h"

namespace base {

std::optional<int> localOffsetSeconds(std::int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
  return static_cast<int>(local.tm_gmtoff);
}

}  // namespace base
