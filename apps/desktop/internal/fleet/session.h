// The bound fleet service: the page lists, starts, stops, holds and releases
// machines through it, each call signed as the identity in use at that moment.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/internal/fleet/api.h"
#include "apps/desktop/internal/fleet/list_failure.h"
#include "apps/desktop/internal/profileclient/cache.h"

namespace desktop::fleet {

using ClientCache = profileclient::Cache<API>;

// Every method may be called from any thread, several at once (page calls,
// the notification's hold action). The session's lock guards only the
// failure record and is never held across a service call; the cache
// serializes builds and handles refusals (profileclient::Call).
class Session {
 public:
  // `clients` must outlive the session.
  explicit Session(ClientCache& clients) : clients_(clients) {}

  // The account's machines (empty when there are none). Records the outcome
  // for LastFailure and logs "fleet: listed %d machines" or
  // "fleet: list failed: %v". Errors: the cache's build error or the
  // service's.
  base::Result<std::vector<Machine>> Machines(const base::Context& ctx);
  // The machine's current cloud power state right after the request
  // ("unknown" when the answer left it out). No log line, no record.
  base::Result<std::string> Start(const base::Context& ctx, const std::string& id);
  base::Result<std::string> Stop(const base::Context& ctx, const std::string& id);
  // The placed hold, or none (null on the page). No log line, no record.
  base::Result<std::optional<PlacedHold>> Hold(const base::Context& ctx, const std::string& id,
                                               std::int64_t minutes);
  base::Result<void> ReleaseHold(const base::Context& ctx, const std::string& id);

  // Builds the machine-service client ahead of the first call (no network).
  void Prepare() { clients_.Prepare(); }

  // The last list failure and its time in local time (as the report's other
  // times are); empty text and the zero time after
  // a successful list (and before any).
  ListFailure LastFailure() const;
  // The fleet cache's LastAttempt.
  profileclient::Attempt LastAttempt() const { return clients_.LastAttempt(); }

 private:
  ClientCache& clients_;
  mutable std::mutex mu_;
  ListFailure last_;
};

}  // namespace desktop::fleet
