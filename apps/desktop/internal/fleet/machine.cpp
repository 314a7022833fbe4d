/*
 * Turns a service record into the flat value the page shows, and that value into JSON. NewMachine
 * resolves everything once, including the state, its label and whether the hold still runs; toJSON
 * then writes the stored values and reads no clock. Absence travels as an empty text or optional,
 * which putText and putTime turn into a missing key.
 */
#include "apps/desktop/internal/fleet/machine.h"

#include <nlohmann/json.hpp>

#include "apps/desktop/internal/fleet/derive_state.h"

namespace desktop::fleet {
namespace {

void putText(nlohmann::ordered_json& out, const char* key, const std::string& value) {
  if (!value.empty()) out[key] = value;
}

void putTime(nlohmann::ordered_json& out, const char* key, const std::optional<base::Time>& value) {
  if (value) out[key] = value->toRFC3339();
}

std::string nameOf(const marlet::Machine& record) {
  if (const marlet::MachineFacts* facts = record.Facts.get(); facts != nullptr && !facts->Hostname.empty()) {
    return facts->Hostname;
  }
  return record.Id;
}

std::string locationOf(const marlet::Machine& record) {
  if (const marlet::MachineFacts* facts = record.Facts.get()) {
    // An empty region does not end the search: a GCP zone is tried next, then the account name.
    if (facts->Aws && !facts->Aws->Region.empty()) return facts->Aws->Region;
    if (facts->Gcp && !facts->Gcp->Zone.empty()) return facts->Gcp->Zone;
  }
  return record.AccountName;
}

}  // namespace

nlohmann::ordered_json Machine::toJSON() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = ID;
  out["name"] = Name;
  out["location"] = Location;
  out["state"] = State;
  out["label"] = Label;
  putTime(out, "heldUntil", HeldUntil);
  out["held"] = Held;
  putTime(out, "autoStopAt", AutoStopAt);
  putText(out, "powerFailure", PowerFailure);
  putText(out, "cloudPowerState", CloudPowerState);
  putTime(out, "cloudPowerStateAt", CloudPowerStateAt);
  putText(out, "accountName", AccountName);
  putTime(out, "enrolledAt", EnrolledAt);
  putTime(out, "onlineLastSeenAt", OnlineLastSeenAt);
  putText(out, "agentVersion", AgentVersion);
  putText(out, "publicIp", PublicIP);
  return out;
}

Machine NewMachine(const marlet::Machine& record, const base::Time& now) {
  Machine m;
  m.ID = record.Id;
  m.Name = nameOf(record);
  m.Location = locationOf(record);
  m.State = DeriveState(record);
  m.Label = Label(m.State);
  m.AccountName = record.AccountName;
  m.AgentVersion = record.AgentVersion.value_or("");
  m.PublicIP = record.PublicIp.value_or("");
  if (const marlet::MachineHold* hold = record.Hold.get()) {
    m.HeldUntil = hold->Until;
    // Strictly later, so a hold ending exactly at now is not held, though HeldUntil is filled
    // either way.
    m.Held = hold->Until > now;
  }
  if (const marlet::MachineAutoStop* autoStop = record.AutoStop.get()) m.AutoStopAt = autoStop->EstimatedStopAt;
  if (const marlet::MachinePowerAttempt* attempt = record.LastPowerAttempt.get();
      attempt != nullptr && attempt->Outcome.String() == marlet::MachinePowerOutcomeFailed) {
    m.PowerFailure = attempt->Message.value_or("");
  }
  // DeriveState applies this same test, so a cloud state it ignored as unobserved does not reach
  // the page either.
  if (CloudStateObserved(record)) {
    m.CloudPowerState = record.CloudPowerState.String();
    m.CloudPowerStateAt = record.CloudPowerStateAt;
  }
  // The zero time stands for not enrolled here; copied, it would put a date in year 1 on the page.
  if (!record.EnrolledAt.isZero()) m.EnrolledAt = record.EnrolledAt;
  m.OnlineLastSeenAt = record.OnlineLastSeenAt;
  return m;
}

Machine NewMachine(const marlet::Machine& record) { return NewMachine(record, base::Time::now()); }

}  // namespace desktop::fleet
