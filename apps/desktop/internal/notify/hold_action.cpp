/*
 * Asks the fleet session for a hold and turns each of three outcomes, an error, success without a
 * hold and success with one, into a log line and a bool.
 */
#include "apps/desktop/internal/notify/hold_action.h"

#include "pkg/base/log.h"

namespace desktop::notify {

bool holdFromNotification(fleet::Session& fleet, const std::string& machineId, const base::Context& ctx) {
  auto hold = fleet.Hold(ctx, machineId, kHoldMinutes);
  if (!hold) {
    base::logf("hold from notification failed for {}: {}", machineId, hold.error().message());
    return false;
  }
  // The error was ruled out above, so this tests the optional inside the result; an empty one
  // still counts as placed.
  if (!hold->has_value()) {
    base::logf("held {}; the service reported no end time", machineId);
    return true;
  }
  // Whole seconds, as the other report times.
  base::logf("held {} until {}", machineId, (*hold)->Until.truncateToSeconds().toRFC3339());
  return true;
}

}  // namespace desktop::notify
