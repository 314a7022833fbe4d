// One running copy per desktop session. The first start owns a well-known
// name on the session bus and serves requests under it; a later start finds
// the name taken and asks the owner instead of running a second copy.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "pkg/base/error.h"

namespace desktop::shell {

// What a later start asks of the running copy.
enum class InstanceRequest { Show, ShowPreferences, Quit };

enum class InstanceRole {
  Primary,    // this copy owns the name
  Secondary,  // another copy owns it: ask it, then exit
  Alone,      // no session bus: runs without the name (logged once)
};

// How a start claims the name.
enum class ClaimMode {
  // Take it if free; a taken name makes this a Secondary.
  Now,
  // Queue for it and wait up to the timeout for the copy that holds it to
  // let go (a relaunch after an update, while the old copy ends). After the
  // timeout this copy runs as Primary and stays queued for the name.
  HandOver,
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  InstanceRole role() const { return role_; }

  // Primary: the handler of later starts' requests. It runs on the UI
  // thread's main loop, after the request has been answered. Set it before
  // the loop runs; requests that come earlier wait in the loop.
  void onRequest(std::function<void(InstanceRequest)> handler) { onRequestImpl(std::move(handler)); }

 protected:
  explicit SingleInstance(InstanceRole role) : role_(role) {}
  virtual void onRequestImpl(std::function<void(InstanceRequest)> handler) = 0;

 private:
  const InstanceRole role_;
};

}  // namespace desktop::shell
