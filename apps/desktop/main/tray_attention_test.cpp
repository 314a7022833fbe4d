#include "apps/desktop/main/tray_attention.h"

#include <gtest/gtest.h>

#include "apps/desktop/shell/testing/fake_application.h"

namespace desktop::app {
namespace {

issues::Issue issue(std::string_view type, std::string machine = "m-1") {
  issues::Issue i;
  i.ID = "iss-" + machine;
  i.Type = std::string(type);
  i.MachineID = std::move(machine);
  return i;
}

TEST(TrayAttention, OnlyAStoppingSoonWarningNeedsAttention) {
  struct Case {
    const char* name;
    std::vector<issues::Issue> open;
    bool want;
  };
  const Case cases[] = {
      {"nothing open", {}, false},
      {"another kind", {issue("disk-full")}, false},
      {"stopping soon", {issue(issues::kMachineStoppingSoon)}, true},
      {"among others", {issue("disk-full"), issue(issues::kMachineStoppingSoon, "m-2")}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(needsAttention(c.open), c.want) << c.name;
}

TEST(TrayAttention, FollowsTheFeedUntilDetached) {
  shell::testing::FakeApplication app;
  shell::Tray& tray = app.newTray();
  TrayAttention attention;

  // A read before the tray exists shows once it is attached.
  attention.update({issue(issues::kMachineStoppingSoon)});
  EXPECT_FALSE(tray.attention());
  attention.attach(app, tray);
  EXPECT_TRUE(tray.attention());

  // Resolved (or held, which resolves it): the next read clears it.
  attention.update({issue("disk-full")});
  EXPECT_FALSE(tray.attention());
  attention.update({issue(issues::kMachineStoppingSoon, "m-3")});
  EXPECT_TRUE(tray.attention());

  // A hold from the notification clears it before the next read, for that
  // machine only.
  attention.update({issue(issues::kMachineStoppingSoon, "m-3"), issue(issues::kMachineStoppingSoon, "m-4")});
  attention.held("m-3");
  EXPECT_TRUE(tray.attention()) << "m-4 is still about to stop";
  attention.held("m-4");
  EXPECT_FALSE(tray.attention());
  attention.update({issue(issues::kMachineStoppingSoon, "m-4")});
  EXPECT_TRUE(tray.attention()) << "a later read that still lists it wins";

  attention.detach();
  attention.update({});
  EXPECT_TRUE(tray.attention()) << "a read after the quit no longer reaches the tray";
}

}  // namespace
}  // namespace desktop::app
