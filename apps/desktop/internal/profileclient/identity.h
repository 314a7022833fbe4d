// The signing identity a service client is built for.
#pragma once

#include <string>

namespace desktop::profileclient {

// Region to sign for (and to put into the endpoint) and the command-line
// tool's profile whose credentials sign. Two identities are equal when
// region and profile are byte-for-byte equal; where the region came from
// does not change the client.
struct Identity {
  std::string Region;
  std::string Profile;
  // Where Region came from ("the preferences file", "FERNHOLLOW_REGION",
  // "the settings file"), named when the region is refused.
  std::string RegionSource = "the application";

  friend bool operator==(const Identity& a, const Identity& b) {
    return a.Region == b.Region && a.Profile == b.Profile;
  }
};

}  // namespace desktop::profileclient
