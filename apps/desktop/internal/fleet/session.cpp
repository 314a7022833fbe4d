/*
 * Passes the page's machine calls to the cached client through profileclient::Call and reduces the
 * answers to what the page needs. A list also replaces the failure record under the lock and
 * writes one log line, while a power change is cut down to its Current state. Holds and releases
 * are returned as they come, errors included. LastFailure copies the record under the same lock.
 */
#include "apps/desktop/internal/fleet/session.h"

#include "apps/desktop/internal/profileclient/call.h"
#include "pkg/base/log.h"

namespace desktop::fleet {

base::Result<std::vector<Machine>> Session::Machines(const base::Context& ctx) {
  auto result = profileclient::Call(clients_, [&](const API& api) { return api.Machines(ctx); });
  {
    std::lock_guard lock(mu_);
    // Success overwrites the record too, so an old failure does not outlive a later good list.
    // When lists run at once, the last to take the lock decides what stays.
    last_ = result ? ListFailure{} : ListFailure{result.error().message(), base::Time::now().inLocal()};
  }
  if (!result) {
    base::logf("fleet: list failed: {}", result.error().message());
    return result;
  }
  base::logf("fleet: listed {} machines", result->size());
  return result;
}

base::Result<std::string> Session::Start(const base::Context& ctx, const std::string& id) {
  auto change = profileclient::Call(clients_, [&](const API& api) { return api.Start(ctx, id); });
  if (!change) return base::fail(change.error());
  return change->Current;
}

base::Result<std::string> Session::Stop(const base::Context& ctx, const std::string& id) {
  auto change = profileclient::Call(clients_, [&](const API& api) { return api.Stop(ctx, id); });
  if (!change) return base::fail(change.error());
  return change->Current;
}

base::Result<std::optional<PlacedHold>> Session::Hold(const base::Context& ctx, const std::string& id,
                                                      std::int64_t minutes) {
  return profileclient::Call(clients_, [&](const API& api) { return api.Hold(ctx, id, minutes); });
}

base::Result<void> Session::ReleaseHold(const base::Context& ctx, const std::string& id) {
  return profileclient::Call(clients_, [&](const API& api) { return api.ReleaseHold(ctx, id); });
}

ListFailure Session::LastFailure() const {
  std::lock_guard lock(mu_);
  return last_;
}

}  // namespace desktop::fleet
