// The service endpoints of the deployment.
#pragma once

#include <string>
#include <string_view>

namespace plinth {

// The platform's API domain: FERNHOLLOW_API_DOMAIN when set and not empty,
// else the domain chosen at build time (FH_API_DOMAIN).
std::string APIDomain();

// "https://<service>.<region>.<API domain>/api" with the literal placeholder
// "<region>", which the client's region hook fills on every request.
std::string EndpointTemplate(std::string_view service);

}  // namespace plinth
