/*
 * Carries out the five machine operations through the service client, and builds such a service
 * for a given identity. An operation fills an SDK input, passes the caller's context along, hands
 * back the client's error on failure and otherwise converts the answer to the fleet types.
 * newProfileService settles the profile before it creates the client, because the client takes it
 * as a construction option.
 */
#include "apps/desktop/internal/fleet/service.h"

#include "pkg/base/env.h"
#include "pkg/clients/plinth-sdk/configurator/client_options.h"

namespace desktop::fleet {
namespace {

// The decoder already turns a missing state into "unknown"; this covers a
// record made without it.
std::string stateText(const marlet::MachineCloudPowerState& state) {
  return state.empty() ? std::string(marlet::MachineCloudPowerStateUnknown) : state.String();
}

}  // namespace

base::Result<std::vector<Machine>> Service::Machines(const base::Context& ctx) const {
  auto out = client_.Machine.List(ctx, marlet::NewMachineListInput());
  if (!out) return base::fail(out.error());
  std::vector<Machine> machines;
  machines.reserve(out->Machines.size());
  // Read once, before the loop, so that all machines of one list are judged held or not against
  // the same moment.
  const base::Time now = base::Time::now();
  for (const auto& record : out->Machines) {
    // A null entry in the list carries no machine.
    if (record) machines.push_back(NewMachine(*record, now));
  }
  return machines;
}

base::Result<PowerChange> Service::Start(const base::Context& ctx, const std::string& id) const {
  marlet::MachineStartInput in = marlet::NewMachineStartInput();
  in.Id = id;
  auto out = client_.Machine.Start(ctx, in);
  if (!out) return base::fail(out.error());
  return PowerChange{stateText(out->PreviousState), stateText(out->CurrentState)};
}

base::Result<PowerChange> Service::Stop(const base::Context& ctx, const std::string& id) const {
  marlet::MachineStopInput in = marlet::NewMachineStopInput();
  in.Id = id;
  auto out = client_.Machine.Stop(ctx, in);
  if (!out) return base::fail(out.error());
  return PowerChange{stateText(out->PreviousState), stateText(out->CurrentState)};
}

base::Result<std::optional<PlacedHold>> Service::Hold(const base::Context& ctx, const std::string& id,
                                                      std::int64_t minutes) const {
  marlet::MachineHoldIdleInput in = marlet::NewMachineHoldIdleInput();
  in.Id = id;
  in.Minutes = minutes;
  auto out = client_.Machine.HoldIdle(ctx, in);
  if (!out) return base::fail(out.error());
  // An answer without a hold is a success with an empty optional, not a failure, so a caller has
  // to test both the result and the optional.
  if (!out->Hold) return std::optional<PlacedHold>();
  // Both times come from the answer; computing the end from minutes would be wrong when the
  // service shortened the hold.
  return std::optional<PlacedHold>(PlacedHold{out->Hold->PlacedAt, out->Hold->Until});
}

base::Result<void> Service::ReleaseHold(const base::Context& ctx, const std::string& id) const {
  marlet::MachineReleaseIdleHoldInput in = marlet::NewMachineReleaseIdleHoldInput();
  in.Id = id;
  auto out = client_.Machine.ReleaseIdleHold(ctx, in);
  if (!out) return base::fail(out.error());
  return {};
}

base::Result<std::shared_ptr<const API>> newProfileService(const profileclient::Identity& identity) {
  // The identity's profile wins, then the environment variable, then "default"; an empty text
  // counts as not set at each step.
  std::string profile = identity.Profile;
  if (profile.empty()) profile = base::env::get("FERNHOLLOW_PROFILE");
  if (profile.empty()) profile = "default";
  auto client = marlet::NewClient({plinth::configurator::WithRegion(identity.Region, identity.RegionSource),
                                   plinth::configurator::WithProfile(std::move(profile))});
  if (!client) return base::fail(client.error());
  return std::shared_ptr<const API>(std::make_shared<const Service>(std::move(*client)));
}

}  // namespace desktop::fleet
