// The signing identity a service client is built for.
#pragma once

#include <string>

namespace desktop::profileclient {

// Region to sign for (and to put into the endpoint) and the command-line
// tool's profile whose credentials sign. Two identities are equal when both
// texts are byte-for-byte equal.
struct Identity {
  std::string Region;
  std::string Profile;

  friend bool operator==(const Identity&, const Identity&) = default;
};

}  // namespace desktop::profileclient
