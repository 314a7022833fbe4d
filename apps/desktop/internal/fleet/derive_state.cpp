/*
 * Settles a record's display state by trying its sources in a fixed order: an observed gone, a
 * pending power attempt, the observed cloud state, the desired connection, and last the agent's
 * online flag alone. The first match returns at once, so moving a test changes the answer for
 * records that match several.
 */
#include "apps/desktop/internal/fleet/derive_state.h"

namespace desktop::fleet {

bool CloudStateObserved(const marlet::Machine& record) {
  const std::string& cloud = record.CloudPowerState.String();
  if (cloud.empty() || cloud == marlet::MachineCloudPowerStateUnknown) return false;
  return record.CloudPowerStateAt.has_value() && !record.CloudPowerStateAt->isZero();
}

State DeriveState(const marlet::Machine& record) {
  const bool observed = CloudStateObserved(record);
  const std::string& cloud = record.CloudPowerState.String();
  const bool online = record.Online;

  if (observed && cloud == marlet::MachineCloudPowerStateGone) return State(StateGone);

  if (const marlet::MachinePowerAttempt* attempt = record.LastPowerAttempt.get();
      attempt != nullptr && attempt->Outcome.String() == marlet::MachinePowerOutcomePending) {
    if (attempt->Action.String() == marlet::MachinePowerActionStop) return State(StateStopping);
    if (attempt->Action.String() == marlet::MachinePowerActionStart) return State(StateStarting);
  }

  if (observed) {
    if (cloud == marlet::MachineCloudPowerStatePending) return State(StateStarting);
    if (cloud == marlet::MachineCloudPowerStateRunning) return State(online ? StateRunning : StateDisconnected);
    // Stopped with the agent still online matches no cloud rule and is left to the desired
    // connection: online then gives running, offline gives stopping, and any other text gives
    // running.
    if (cloud == marlet::MachineCloudPowerStateStopped && !online) return State(StateStopped);
    if (cloud == marlet::MachineCloudPowerStateStopping) return State(StateStopping);
  }

  const std::string& desired = record.DesiredConnectionState.String();
  if (desired == marlet::MachineConnectionStateOnline) return State(online ? StateRunning : StateDisconnected);
  if (desired == marlet::MachineConnectionStateOffline) return State(online ? StateStopping : StateStopped);

  return State(online ? StateRunning : StateStopped);
}

}  // namespace desktop::fleet
