// The fleet's adapter between the cache's client kind and the generated
// machine-service client.
#pragma once

#include <memory>

#include "apps/desktop/internal/fleet/api.h"
#include "apps/desktop/internal/profileclient/identity.h"
#include "pkg/clients/marlet-sdk/client.h"

namespace desktop::fleet {

// API over one machine-service client. Immutable; any thread.
class Service final : public API {
 public:
  explicit Service(marlet::Client client) : client_(std::move(client)) {}

  // List of Machine with an empty input; each record through NewMachine.
  base::Result<std::vector<Machine>> Machines(const base::Context& ctx) const override;
  // Start / Stop of Machine; states the answer left out read "unknown".
  base::Result<PowerChange> Start(const base::Context& ctx, const std::string& id) const override;
  base::Result<PowerChange> Stop(const base::Context& ctx, const std::string& id) const override;
  // HoldIdle of Machine.
  base::Result<std::optional<PlacedHold>> Hold(const base::Context& ctx, const std::string& id,
                                               std::int64_t minutes) const override;
  // ReleaseIdleHold of Machine.
  base::Result<void> ReleaseHold(const base::Context& ctx, const std::string& id) const override;

 private:
  marlet::Client client_;
};

// The fleet cache's build function: a machine-service client with the
// identity's region (even when empty) and the profile to sign as (the
// identity's, else FERNHOLLOW_PROFILE when not empty, else "default").
// Errors: NewClient's, unchanged (unreadable credentials or settings file).
// Any thread.
base::Result<std::shared_ptr<const API>> newProfileService(const profileclient::Identity& identity);

}  // namespace desktop::fleet
