// The hold placed from a notification's "Keep Running 1 Hour" button.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "apps/desktop/internal/fleet/session.h"

namespace desktop::notify {

// The length of a hold placed from a notification, as the button says.
inline constexpr std::int64_t kHoldMinutes = 60;

// Holds the machine for kHoldMinutes through the fleet session, with a
// context that is never cancelled, and logs the outcome: "held %s until %s"
// with the end the service reports (it may be shorter than an hour), "held
// %s; the service reported no end time" when its answer carries no hold,
// "hold from notification failed for %s: %v" on error. Never fails; blocks
// the calling thread (the notification service's response task) for the
// call.
void holdFromNotification(fleet::Session& fleet, const std::string& machineId);

// holdFromNotification bound to a session that outlives the function.
inline std::function<void(const std::string&)> HoldAction(fleet::Session& fleet) {
  return [&fleet](const std::string& machineId) { holdFromNotification(fleet, machineId); };
}

}  // namespace desktop::notify
