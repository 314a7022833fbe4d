/*
 * Checks that the environment can replace the build's base URL while the version and check times
 * stay as built.
 */
#include "apps/desktop/updates/settings.h"

#include <gtest/gtest.h>

#include "pkg/base/testing/scoped_env.h"

namespace desktop::autoupdate {
namespace {

struct Case {
  // No value differs from an empty string, yet both must give the build's URL.
  std::optional<std::string> env;
  std::string baseUrl;
};

class BuildSettingsTest : public ::testing::TestWithParam<Case> {};

TEST_P(BuildSettingsTest, TheEnvironmentOverridesTheBuildsBaseUrl) {
  // Set before buildSettings runs, since that reads the variable on every call.
  base::testing::ScopedEnv env("FERNHOLLOW_UPDATE_URL", GetParam().env);
  const UpdateSettings s = buildSettings();
  EXPECT_EQ(s.baseUrl, GetParam().baseUrl);
  EXPECT_EQ(s.version, FH_APP_VERSION);
  EXPECT_EQ(s.firstCheck, std::chrono::seconds(30));
  EXPECT_EQ(s.interval, std::chrono::hours(1));
}

INSTANTIATE_TEST_SUITE_P(
    Environments, BuildSettingsTest,
    ::testing::Values(Case{std::nullopt, FH_UPDATE_BASE_URL}, Case{"", FH_UPDATE_BASE_URL},
                      Case{"https://127.0.0.1:8443/desktop", "https://127.0.0.1:8443/desktop"}));

}  // namespace
}  // namespace desktop::autoupdate
