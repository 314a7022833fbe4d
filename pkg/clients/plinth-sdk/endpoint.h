// The service endpoints of the deployment.
#pragma once

#include <string>
#include <string_view>

#include "pkg/base/result.h"

namespace plinth {

// The platform's API domain: FERNHOLLOW_API_DOMAIN when set and not empty,
// else the domain chosen at build time (FH_API_DOMAIN).
std::string APIDomain();

// True for "host" or "host:port": dot-separated labels of ASCII letters,
// digits and inner hyphens (each 1 to 63 bytes, 253 in all) and a port from
// 1 to 65535. Nothing else may reach an endpoint URL's authority.
bool IsHostAndPort(std::string_view text);

// "https://<service>.<region>.<API domain>/api" with the literal placeholder
// "<region>", which the client's region hook fills on every request. Fails
// when the API domain is not a host[:port], naming where it came from:
// `FERNHOLLOW_API_DOMAIN "a/b" is not a host name with an optional port`.
base::Result<std::string> EndpointTemplate(std::string_view service);

}  // namespace plinth
