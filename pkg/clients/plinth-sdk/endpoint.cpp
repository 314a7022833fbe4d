#include "pkg/clients/plinth-sdk/endpoint.h"

#include "pkg/base/env.h"

#ifndef FH_API_DOMAIN
#error "FH_API_DOMAIN must name the deployment's API domain"
#endif

namespace plinth {

std::string APIDomain() {
  if (auto domain = base::env::lookup("FERNHOLLOW_API_DOMAIN"); domain && !domain->empty()) return *domain;
  return FH_API_DOMAIN;
}

std::string EndpointTemplate(std::string_view service) {
  std::string url = "https://";
  url += service;
  url += ".<region>.";
  url += APIDomain();
  url += "/api";
  return url;
}

}  // namespace plinth
