/*
 * Joins a service name and the deployment's API domain into an https URL template. The domain is
 * looked up afresh on each call, so a changed variable takes effect at the next one. It must pass
 * the host and port check before it is joined; that check takes the port off first, then walks the
 * host label by label.
 */
#include "pkg/clients/plinth-sdk/endpoint.h"

#include <charconv>

#include "pkg/base/env.h"
#include "pkg/base/quote.h"

#ifndef FH_API_DOMAIN
#error "FH_API_DOMAIN must name the deployment's API domain"
#endif

namespace plinth {

namespace {

constexpr const char* kDomainVariable = "FERNHOLLOW_API_DOMAIN";

bool isLabel(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (const char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool isPort(std::string_view text) {
  // The five-byte limit keeps the value well inside an int, and the leading zero test refuses both
  // 0 and 08443.
  if (text.empty() || text.size() > 5 || text.front() == '0') return false;
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first non-digit, so the end check is what refuses 80:80.
  return ec == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

}  // namespace

std::string APIDomain() {
  if (auto domain = base::env::lookup(kDomainVariable); domain && !domain->empty()) return *domain;
  return FH_API_DOMAIN;
}

bool IsHostAndPort(std::string_view text) {
  std::string_view host = text;
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    if (!isPort(text.substr(colon + 1))) return false;
    host = text.substr(0, colon);
  }
  if (host.empty() || host.size() > 253) return false;
  while (true) {
    const auto dot = host.find('.');
    // At the last label dot is npos and substr takes the rest. A trailing dot leaves an empty
    // rest, which isLabel refuses.
    if (!isLabel(host.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

base::Result<std::string> EndpointTemplate(std::string_view service) {
  const std::string domain = APIDomain();
  if (!IsHostAndPort(domain)) {
    // APIDomain returns the text without its source, so the variable is read again and compared.
    const bool fromEnv = base::env::lookup(kDomainVariable).value_or("") == domain;
    return base::fail(base::newError("{} {} is not a host name with an optional port (like {} or {})",
                                     fromEnv ? kDomainVariable : "the built-in API domain", base::quote(domain),
                                     base::quote("api.example.com"), base::quote("localhost:8443")));
  }
  std::string url = "https://";
  url += service;
  url += ".<region>.";
  url += domain;
  url += "/api";
  return url;
}

}  // namespace plinth
