// The notification's hold button, end to end against the platform
// simulator: the watcher announces a stopping-soon occurrence, the fake
// notification service plays the user pressing "Keep Running 1 Hour", and
// the hold reaches the machine service.
#include <gtest/gtest.h>

#include <thread>

#include "apps/desktop/internal/fleet/service.h"
#include "apps/desktop/internal/fleet/session.h"
#include "apps/desktop/internal/issues/poller.h"
#include "apps/desktop/internal/issues/service.h"
#include "apps/desktop/internal/issues/watcher.h"
#include "apps/desktop/internal/notify/hold_action.h"
#include "apps/desktop/internal/notify/notifier.h"
#include "apps/desktop/shell/testing/fake_application.h"
#include "apps/desktop/shell/testing/fake_notifications.h"
#include "pkg/base/log.h"
#include "tools/platform-sim/testing/sim_process.h"

namespace desktop::notify {
namespace {

TEST(HoldFromNotificationSimTest, PressingHoldOnAnAnnouncedWarningHoldsTheMachine) {
  platformsim::testing::SimProcess sim(PLATFORM_SIM, "demo");
  sim.exportEnvironment();
  // Capture begins before anything can log, so the hold's own line is among those read at the end.
  base::ScopedLogCapture log;

  auto identity = [] { return profileclient::Identity{"us-east-2", "default"}; };
  fleet::ClientCache fleetCache(identity, &fleet::newProfileService);
  fleet::Session fleetSession(fleetCache);
  issues::ClientCache issuesCache(identity, &issues::newProfileFeed);
  issues::Poller poller(issuesCache);

  shell::testing::FakeApplication app;
  auto service = std::make_shared<shell::testing::FakeNotificationService>();
  // HoldAction keeps a reference to fleetSession. The session is declared before app, service and
  // notifier, and locals are destroyed in reverse order, so it is still alive while they can call
  // it.
  auto notifier = Notifier::New(app, service, HoldAction(fleetSession));
  issues::Watcher watcher([&](const base::Context& c) { return poller.Open(c); },
                          [&](const issues::Issue& issue) { notifier->Announce(issue); });

  watcher.Tick(base::Context::background());  // learns the open warning
  // The warning seen by the first tick is not announced. Moving the simulator's clock on by 300
  // seconds brings a new occurrence, which is why exactly one notification is sent and its
  // identifier ends in "#2".
  auto [status, body] = sim.control("POST", "/_sim/clock", {{"advanceSeconds", 300}});
  ASSERT_EQ(status, 200) << body.dump();
  watcher.Tick(base::Context::background());  // its second occurrence

  auto sent = service->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].notification.id, "iss-m-build-02-stopping-soon#2");
  EXPECT_TRUE(sent[0].withActions);
  ASSERT_TRUE(service->respond("iss-m-build-02-stopping-soon#2", "hold"));

  // The state is read straight after respond() with no waiting, so the test relies on the hold
  // call having finished by then.
  auto [stateStatus, state] = sim.control("GET", "/_sim/state");
  bool held = false;
  for (const auto& h : state["holds"]) {
    if (h["machineId"] == "m-build-02" && h["active"] == true) held = true;
  }
  EXPECT_TRUE(held) << state["holds"].dump();
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  // The word "until" matters: an answer without an end time is logged as "held m-build-02; the
  // service reported no end time" and would not match.
  EXPECT_TRUE(lines.back().starts_with("held m-build-02 until ")) << lines.back();
}

}  // namespace
}  // namespace desktop::notify
