// The desktop notification made for one issue occurrence, and the category
// whose button places a hold.
#pragma once

#include <string_view>

#include "apps/desktop/internal/issues/issue.h"
#include "apps/desktop/shell/notifications.h"

namespace desktop::notify {

inline constexpr std::string_view kStoppingSoonCategory = "fernhollow.machine-stopping-soon";
inline constexpr std::string_view kHoldAction = "hold";
inline constexpr std::string_view kHoldTitle = "Keep Running 1 Hour";
// The data key that carries the machine id.
inline constexpr std::string_view kMachineIdKey = "machineId";

// The category: one action "hold", "Keep Running 1 Hour", not destructive,
// no reply field.
shell::NotificationCategory StoppingSoonCategory();

// Identifier "<id>#<occurrence>"; title "<target label>: <title>" or the
// title alone without a label; body the message; data {"machineId": the
// machine id, empty text when none}; the category only when the issue
// CanHold. Pure; any thread.
shell::Notification NotificationFor(const issues::Issue& issue);

}  // namespace desktop::notify
