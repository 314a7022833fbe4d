// What a client cache last built, for the diagnostics report and the status
// strip.
#pragma once

#include "apps/desktop/internal/profileclient/identity.h"

namespace desktop::profileclient {

struct Attempt {
  // Identity of the last client built; empty when none was built.
  profileclient::Identity Identity;
  // At least one client has been built.
  bool Made = false;
  // The service refused the last built client's credentials, and no client
  // has been built since.
  bool Refused = false;

  friend bool operator==(const Attempt&, const Attempt&) = default;
};

}  // namespace desktop::profileclient
