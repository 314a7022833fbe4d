// Cache<Client>: one built service client per signing identity, handed out
// until the identity changes, dropped when the service refuses it. Callers
// use it only through Call (call.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "apps/desktop/internal/profileclient/attempt.h"
#include "apps/desktop/internal/profileclient/credentials_stamp.h"
#include "apps/desktop/internal/profileclient/identity.h"
#include "pkg/base/result.h"

namespace desktop::profileclient {

namespace detail {
struct CacheAccess;
}

// Thread-safe: any number of tasks may call through one cache at once. The
// cache's mutex is held for a whole acquisition (the identity function, the
// build and the stamp), so builds never overlap; service calls run outside
// it. The identity function may take the preference store's lock (order:
// cache, then store) and must not call back into this cache.
template <class Client>
class Cache {
 public:
  // Clients are shared with the calls that run on them, so a client dropped
  // or replaced while a call is in flight lives until that call ends.
  using ClientPtr = std::shared_ptr<const Client>;
  // The identity to sign as now; called on every acquisition.
  using IdentityFunc = std::function<Identity()>;
  // Builds a client for an identity (never a null one), or says why it
  // could not.
  using BuildFunc = std::function<base::Result<ClientPtr>(const Identity&)>;
  // A fingerprint of the credentials file; empty when it cannot be examined.
  using StampFunc = std::function<std::string()>;

  // An empty cache: nothing held, generation 0, nothing attempted.
  Cache(IdentityFunc identity, BuildFunc build, StampFunc stamp = &CredentialsStamp)
      : identity_(std::move(identity)), build_(std::move(build)), stamp_(std::move(stamp)) {}
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // The identity of the last client built, whether one was ever built, and
  // whether the service refused it since; the empty Attempt before any build.
  Attempt LastAttempt() const {
    std::lock_guard lock(mu_);
    if (!attempted_) return {};
    return Attempt{builtIdentity_, true, refused_};
  }

  // Builds the client for the current identity ahead of the first call
  // (reading the credentials, settings and trust files), so that call only
  // waits for the network. A failed build is left for that call to meet
  // and report. Any thread.
  void Prepare() { (void)acquire(); }

  // Replaces the stamp function; gives this same cache.
  Cache& WithStamp(StampFunc stamp) {
    std::lock_guard lock(mu_);
    stamp_ = std::move(stamp);
    return *this;
  }

 private:
  friend struct detail::CacheAccess;

  struct Acquired {
    ClientPtr client;
    std::uint64_t generation = 0;
    std::string stamp;  // credentials stamp taken right after that client's build
  };

  // The client to use now: the held one when it was built for the current
  // identity (a rewritten credentials file alone never causes a rebuild),
  // else a new build. A failed build changes nothing.
  base::Result<Acquired> acquire() {
    std::lock_guard lock(mu_);
    Identity want = identity_();
    if (held_ && builtIdentity_ == want) return Acquired{client_, generation_, builtStamp_};
    auto built = build_(want);
    if (!built) return base::fail(built.error());
    client_ = std::move(*built);
    held_ = true;
    ++generation_;
    builtIdentity_ = std::move(want);
    builtStamp_ = stamp_();
    attempted_ = true;
    refused_ = false;
    return Acquired{client_, generation_, builtStamp_};
  }

  // Drops the held client when it is still the one of `generation` and marks
  // the refusal; a stale generation leaves a newer client alone. Gives the
  // current credentials stamp in every case.
  std::string invalidate(std::uint64_t generation) {
    std::lock_guard lock(mu_);
    if (held_ && generation == generation_) {
      client_.reset();
      held_ = false;
      refused_ = true;
    }
    return stamp_();
  }

  const IdentityFunc identity_;
  const BuildFunc build_;
  StampFunc stamp_;

  mutable std::mutex mu_;
  ClientPtr client_;
  bool held_ = false;
  std::uint64_t generation_ = 0;
  // Never cleared once set; dropping a client clears client_ and held_ only.
  Identity builtIdentity_;
  std::string builtStamp_;
  bool attempted_ = false;
  bool refused_ = false;
};

}  // namespace desktop::profileclient
