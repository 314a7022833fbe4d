// The hold placed from a notification's "Keep Running 1 Hour" button.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "apps/desktop/internal/fleet/session.h"
#include "pkg/base/context.h"

namespace desktop::notify {

// The length of a hold placed from a notification, as the button says.
inline constexpr std::int64_t kHoldMinutes = 60;

// Holds the machine for kHoldMinutes through the fleet session, with `ctx`
// (the program's ends only at quit, so a service that never answers cannot
// keep the notification service's shut-down waiting), and logs the outcome: "held %s until %s"
// with the end the service reports (it may be shorter than an hour), "held
// %s; the service reported no end time" when its answer carries no hold,
// "hold from notification failed for %s: %v" on error. True when the hold
// was placed. Never fails; blocks
// the calling thread (the notification service's response task) for the
// call.
bool holdFromNotification(fleet::Session& fleet, const std::string& machineId,
                          const base::Context& ctx = base::Context::background());

// holdFromNotification bound to a session that outlives the function.
inline std::function<void(const std::string&)> HoldAction(fleet::Session& fleet,
                                                           base::Context ctx = base::Context::background()) {
  return [&fleet, ctx = std::move(ctx)](const std::string& machineId) { holdFromNotification(fleet, machineId, ctx); };
}

}  // namespace desktop::notify
