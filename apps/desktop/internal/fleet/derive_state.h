// Where a machine stands in its start/stop lifecycle, from the machine
// service's record.
#pragma once

#include "apps/desktop/internal/fleet/state.h"
#include "pkg/clients/marlet-sdk/types.h"

namespace desktop::fleet {

// True when the record's cloud power state was really observed: the text is
// neither empty nor "unknown" and its time is present and not the zero time.
// Pure; any thread.
bool CloudStateObserved(const marlet::Machine& record);

// The display state of a record, first matching rule wins:
//   1. observed cloud state "gone"                       → "gone"
//   2. last power attempt pending: action "stop"         → "stopping",
//                                  action "start"        → "starting"
//   3. observed cloud state "pending" → "starting"; "running" → "running"
//      with the agent online, else "disconnected"; "stopped" with the agent
//      offline → "stopped"; "stopping" → "stopping"
//   4. desired connection "online"  → "running" / "disconnected" (agent
//      online / not); "offline" → "stopping" / "stopped"
//   5. otherwise "running" with the agent online, else "stopped".
// Exact, case-sensitive comparisons. Pure; never fails; any thread.
State DeriveState(const marlet::Machine& record);

}  // namespace desktop::fleet
