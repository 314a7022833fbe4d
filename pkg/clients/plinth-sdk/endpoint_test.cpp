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
  const Row rows[] = {
      {std::nullopt, "https://marlet.<region>." FH_TEST_API_DOMAIN "/api"},
      {"", "https://marlet.<region>." FH_TEST_API_DOMAIN "/api"},
      {"localhost:8443", "https://marlet.<region>.localhost:8443/api"},
  };
  for (const auto& row : rows) {
    ScopedEnv env("FERNHOLLOW_API_DOMAIN", row.env);
    EXPECT_EQ(EndpointTemplate("marlet"), row.want) << row.env.value_or("<unset>");
  }
}

}  // namespace
}  // namespace plinth
