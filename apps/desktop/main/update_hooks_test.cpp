/*
 * Drives the hooks over a fake application to check that events reach only listeners of the same
 * name, and that a registered task runs once at quit.
 */
#include "apps/desktop/main/update_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/desktop/shell/testing/fake_application.h"

namespace desktop::app {
namespace {

TEST(UpdateHooks, EventsStayInTheProcessAndTasksRunAtQuit) {
  shell::testing::FakeApplication application;
  UpdateHooks updateHooks(application);
  const autoupdate::AppHooks hooks = updateHooks.hooks();

  std::vector<std::string> heard;
  hooks.onEvent("updates:ready", [&](const std::any& data) { heard.push_back(std::any_cast<std::string>(data)); });
  hooks.onEvent("updates:ready", [&](const std::any&) { heard.push_back("second listener"); });
  hooks.emit("updates:ready", std::string("0.0.5"));
  // Carries an int, on which the first listener's cast to std::string would throw; no listener has
  // this name, so none is called.
  hooks.emit("something else", 1);
  EXPECT_EQ(heard, (std::vector<std::string>{"0.0.5", "second listener"}));
  EXPECT_TRUE(application.pageEvents().empty()) << "the page does not hear the controller's events";

  int stops = 0;
  hooks.registerShutdownTask([&] { ++stops; });
  hooks.quit();
  // The quit has already happened on this thread, so run() returns at once without an error.
  EXPECT_FALSE(application.run());
  EXPECT_EQ(stops, 1);
}

}  // namespace
}  // namespace desktop::app
