/*
 * Checks which domain ends up in the endpoint template and which domains are refused. Both tests
 * set the environment variable for one row at a time and then build the template for the same
 * service, so the whole path from lookup to URL or error runs. The second test also calls the host
 * and port check directly, which shows whether a wrong result comes from the check or from the
 * code around it.
 */
#include "pkg/clients/plinth-sdk/endpoint.h"

#include <gtest/gtest.h>

#include "pkg/base/testing/scoped_env.h"

namespace plinth {
namespace {

using base::testing::ScopedEnv;

TEST(EndpointTemplate, BuildDomainUnlessTheEnvironmentNamesOne) {
  struct Row {
    std::optional<std::string> env;
    std::string want;
  };
  // An empty variable must act like an unset one, so the first two rows want the same URL.
  const Row rows[] = {
      {std::nullopt, "https://marlet.<region>." FH_TEST_API_DOMAIN "/api"},
      {"", "https://marlet.<region>." FH_TEST_API_DOMAIN "/api"},
      {"localhost:8443", "https://marlet.<region>.localhost:8443/api"},
  };
  for (const auto& row : rows) {
    ScopedEnv env("FERNHOLLOW_API_DOMAIN", row.env);
    auto url = EndpointTemplate("marlet");
    ASSERT_TRUE(url.has_value()) << url.error().message();
    EXPECT_EQ(*url, row.want) << row.env.value_or("<unset>");
  }
}

// Whatever the variable holds ends up as the authority of every endpoint
// URL: anything beyond host[:port] could send signed calls elsewhere.
TEST(EndpointTemplate, RefusesADomainThatIsNotHostAndPort) {
  // Host names of 253 bytes (the longest allowed; the port does not count)
  // and 254 (one over), in labels of at most 63.
  const std::string labels =
      std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + ".";
  // The labels take 3 * 64 = 192 bytes with their dots, and 61 more make 253.
  const std::string longest = labels + std::string(61, 'd');
  // The last label has 62 bytes, still a legal length, so the total alone is what fails.
  const std::string oneOver = labels + std::string(62, 'd');
  ASSERT_EQ(longest.size(), 253u);
  const std::string good[] = {"localhost", "localhost:8443", "api.fernhollow.example", "API-1.Example.com:1",
                              "127.0.0.1:65535", std::string(63, 'a') + ".example", longest, longest + ":8443"};
  // In [::1]:8443 the first colon is inside the brackets, so the text after it is refused as a
  // port.
  const std::string bad[] = {"evil.example/x",     "evil.example#",   "user@evil.example", "evil.example:0",
                             "evil.example:65536", "evil.example:",   "evil..example",     "-evil.example",
                             "evil-.example",      "evil.example.",   "[::1]:8443",        "evil example",
                             "evil.example:08443", "evil.example:80:80", std::string(64, 'a') + ".example",
                             "évil.example",       oneOver,           oneOver + ":8443"};
  for (const auto& domain : good) {
    EXPECT_TRUE(IsHostAndPort(domain)) << domain;
    ScopedEnv env("FERNHOLLOW_API_DOMAIN", domain);
    EXPECT_TRUE(EndpointTemplate("marlet").has_value()) << domain;
  }
  for (const auto& domain : bad) {
    EXPECT_FALSE(IsHostAndPort(domain)) << domain;
    ScopedEnv env("FERNHOLLOW_API_DOMAIN", domain);
    auto url = EndpointTemplate("marlet");
    ASSERT_FALSE(url.has_value()) << domain;
    // The message must name the variable, not the built-in domain, as the source.
    EXPECT_TRUE(url.error().message().starts_with("FERNHOLLOW_API_DOMAIN \"")) << url.error().message();
    EXPECT_NE(url.error().message().find("is not a host name with an optional port"), std::string::npos);
  }
}

}  // namespace
}  // namespace plinth
