#include <windows.h>

#include "pkg/base/testing/local_zone.h"

namespace base::testing {
namespace {

// Central European Time: one hour east, one more from the last Sunday of
// March to the last Sunday of October.
bool isCentralEuropean(const DYNAMIC_TIME_ZONE_INFORMATION& zone) {
  return zone.Bias == -60 && zone.StandardBias == 0 && zone.DaylightBias == -60 &&
         zone.DaylightDate.wMonth == 3 && zone.DaylightDate.wDay == 5 && zone.StandardDate.wMonth == 10 &&
         zone.StandardDate.wDay == 5 && !zone.DynamicDaylightTimeDisabled;
}

}  // namespace

LocalZone::LocalZone(const std::string& zone) {
  DYNAMIC_TIME_ZONE_INFORMATION system{};
  const bool known = ::GetDynamicTimeZoneInformation(&system) != TIME_ZONE_ID_INVALID;
  if (zone == "Europe/Berlin") {
    if (!known || !isCentralEuropean(system)) {
      unavailable_ = "the system's zone is not Central European Time (Wine takes it from the Linux TZ it starts with)";
    }
    return;
  }
  unavailable_ = "Windows' time-zone API does not read TZ=" + zone;
}

LocalZone::~LocalZone() = default;

}  // namespace base::testing
