/*
 * Checks the fake from both ends: what a sender passes through the service's public calls, and
 * what a test then reads back or plays as the user's answer. Startup has to succeed before a send
 * is accepted, and the second test makes startup, registering, sending and shutdown fail in turn.
 */
#include "apps/desktop/shell/testing/fake_notifications.h"

#include <gtest/gtest.h>

namespace desktop::shell::testing {
namespace {

TEST(FakeNotificationService, RespondsWithWhatWasSent) {
  FakeNotificationService svc;
  std::vector<NotificationResponse> responses;
  svc.onResponse([&](const NotificationResponse& r) { responses.push_back(r); });
  ASSERT_FALSE(svc.startup());
  ASSERT_FALSE(svc.registerCategory({"cat", {{"hold", "Keep Running 1 Hour"}}}));
  ASSERT_FALSE(svc.sendWithActions({"i-1#1", "web: Stopping soon", "", "body", {{"machineId", "m-1"}}, "cat"}));
  ASSERT_FALSE(svc.send({"i-2#1", "Plain", "", "", {{"machineId", ""}}, ""}));

  EXPECT_TRUE(svc.respond("i-1#1", "hold"));
  // An unknown id must deliver nothing as well as answer false, hence the single response counted
  // below.
  EXPECT_FALSE(svc.respond("never-sent", "hold"));
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].notificationId, "i-1#1");
  EXPECT_EQ(responses[0].actionId, "hold");
  EXPECT_EQ(responses[0].categoryId, "cat");
  EXPECT_EQ(responses[0].title, "web: Stopping soon");
  EXPECT_EQ(responses[0].data.at("machineId"), "m-1");

  const auto sent = svc.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].withActions);
  EXPECT_FALSE(sent[1].withActions);
  ASSERT_EQ(svc.categories().size(), 1u);
}

TEST(FakeNotificationService, FailsOnRequest) {
  FakeNotificationService svc;
  EXPECT_TRUE(svc.send({"x", "t", "", "", {}, ""})) << "not started";
  svc.failStartup(base::newError("no server"));
  EXPECT_EQ(svc.startup().message(), "no server");
  EXPECT_FALSE(svc.started());
  // An empty Error withdraws the failure, so this startup succeeds and the later calls can reach
  // their own.
  svc.failStartup({});
  ASSERT_FALSE(svc.startup());
  svc.failRegisterCategory(base::newError("refused"));
  EXPECT_EQ(svc.registerCategory({"cat", {}}).message(), "refused");
  svc.failSend(base::newError("down"));
  EXPECT_EQ(svc.send({"x", "t", "", "", {}, ""}).message(), "down");
  // Neither the send before startup nor the refused one may be recorded.
  EXPECT_TRUE(svc.sent().empty());
  svc.failShutdown(base::newError("stuck"));
  EXPECT_EQ(svc.shutdown().message(), "stuck");
  // A shutdown that fails still counts.
  EXPECT_EQ(svc.shutdownCount(), 1);
}

}  // namespace
}  // namespace desktop::shell::testing
