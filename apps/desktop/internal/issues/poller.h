// The watcher's feed read: through the issues client cache, remembering the
// last failure for the diagnostics report.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "apps/desktop/internal/issues/feed.h"
#include "apps/desktop/internal/profileclient/cache.h"

namespace desktop::issues {

using ClientCache = profileclient::Cache<Feed>;

class Poller {
 public:
  // `clients` must outlive the poller.
  explicit Poller(ClientCache& clients) : clients_(clients) {}

  // Reads the feed with the client for the current identity (building it
  // when the identity changed, retrying once after a refusal when the
  // credentials file was rewritten); gives the cache's answer unchanged and
  // records its error text for LastError. Runs on the watcher's thread; its
  // lock is not held during the read.
  base::Result<std::vector<Issue>> Open(const base::Context& ctx);

  // The last read's error text; empty before the first read and after a
  // successful one. Any thread.
  std::string LastError() const;

 private:
  ClientCache& clients_;
  mutable std::mutex mu_;
  std::string lastErr_;
};

}  // namespace desktop::issues
