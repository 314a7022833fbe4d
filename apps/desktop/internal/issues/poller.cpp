/*
 * Reads the issue feed through the client cache and keeps the outcome's error text, so that
 * another thread can ask for it later.
 */
#include "apps/desktop/internal/issues/poller.h"

#include "apps/desktop/internal/profileclient/call.h"

namespace desktop::issues {

base::Result<std::vector<Issue>> Poller::Open(const base::Context& ctx) {
  auto result = profileclient::Call(clients_, [&](const Feed& feed) { return feed.Open(ctx); });
  // Taken only after the read, so LastError does not wait for a slow feed.
  std::lock_guard lock(mu_);
  lastErr_ = result ? std::string() : result.error().message();
  return result;
}

std::string Poller::LastError() const {
  std::lock_guard lock(mu_);
  return lastErr_;
}

}  // namespace desktop::issues
