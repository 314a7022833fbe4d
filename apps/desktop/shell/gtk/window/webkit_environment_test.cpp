/*
 * Checks that a variable set for WebKit stays in this process but out of a launch context, while
 * the user's value survives in both.
 */
#include "apps/desktop/shell/gtk/window/webkit_environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace desktop::shell::gtk {
namespace {

std::optional<std::string> launchedWith(GAppLaunchContext* context, const char* name) {
  char** environment = g_app_launch_context_get_environment(context);
  const char* value = g_environ_getenv(environment, name);
  // The value points into the array, so it is copied before g_strfreev.
  std::optional<std::string> found = value ? std::optional<std::string>(value) : std::nullopt;
  g_strfreev(environment);
  return found;
}

TEST(WebKitEnvironmentTest, OwnVariablesStayOutOfLaunchedProgramsAndTheUsersAreKept) {
  // A value inherited from the test's caller would make set return false.
  g_unsetenv("FH_TEST_OWN");
  g_setenv("FH_TEST_USERS", "theirs", TRUE);
  WebKitEnvironment environment;
  EXPECT_TRUE(environment.set("FH_TEST_OWN", "0"));
  EXPECT_FALSE(environment.set("FH_TEST_USERS", "ours"));

  EXPECT_STREQ(g_getenv("FH_TEST_OWN"), "0") << "set for this process and what it starts for WebKit";
  EXPECT_STREQ(g_getenv("FH_TEST_USERS"), "theirs");

  // Made after both set calls, since it drops only names recorded by then.
  GAppLaunchContext* context = environment.newLaunchContext();
  EXPECT_EQ(launchedWith(context, "FH_TEST_OWN"), std::nullopt);
  EXPECT_EQ(launchedWith(context, "FH_TEST_USERS"), "theirs");
  g_object_unref(context);
}

}  // namespace
}  // namespace desktop::shell::gtk
