// The machine record the window shows, built from the machine service's
// record.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

#include "apps/desktop/internal/fleet/state.h"
#include "pkg/base/time.h"
#include "pkg/clients/marlet-sdk/types.h"

namespace desktop::fleet {

struct Machine {
  std::string ID;
  std::string Name;      // host name the agent reported, else the id
  std::string Location;  // AWS region, else GCP zone, else the account name
  fleet::State State;
  std::string Label;
  std::optional<base::Time> HeldUntil;
  bool Held = false;  // the hold's end lay after the moment of conversion
  std::optional<base::Time> AutoStopAt;
  std::string PowerFailure;     // message of a failed last power attempt
  std::string CloudPowerState;  // only when observed
  std::optional<base::Time> CloudPowerStateAt;
  std::string AccountName;
  std::optional<base::Time> EnrolledAt;
  std::optional<base::Time> OnlineLastSeenAt;
  std::string AgentVersion;
  std::string PublicIP;

  // The page's JSON object, keys in this order: id, name, location, state,
  // label, heldUntil, held, autoStopAt, powerFailure, cloudPowerState,
  // cloudPowerStateAt, accountName, enrolledAt, onlineLastSeenAt,
  // agentVersion, publicIp. Optional texts and times are left out when empty
  // or absent; times are RFC 3339 in the offset they were received with.
  nlohmann::ordered_json toJSON() const;

  friend bool operator==(const Machine&, const Machine&) = default;
};

// The record for the page, with Held decided against `now`. Pure; never
// fails; any thread.
Machine NewMachine(const marlet::Machine& record, const base::Time& now);

// The same, reading the current time once.
Machine NewMachine(const marlet::Machine& record);

}  // namespace desktop::fleet
