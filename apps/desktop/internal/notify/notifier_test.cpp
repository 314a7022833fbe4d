// The notifier over the fake notification service: what each kind of issue
// sends, the responses, and a service that fails.
#include "apps/desktop/internal/notify/notifier.h"

#include <gtest/gtest.h>

#include "apps/desktop/internal/notify/notification.h"
#include "apps/desktop/shell/testing/fake_application.h"
#include "apps/desktop/shell/testing/fake_notifications.h"
#include "pkg/base/log.h"

namespace desktop::notify {
namespace {

using shell::testing::FakeApplication;
using shell::testing::FakeNotificationService;

// Builds an issue with a fixed ID, title and message. MachineID comes from `frn`, and CanHold
// needs both the stopping-soon type and a machine: "marlet:Machine(m-1)" gives m-1 and can hold,
// while "billing:Budget(b)" gives an empty id and cannot.
issues::Issue issue(const std::string& type, const std::string& frn, const std::string& label, int occurrence = 1) {
  issues::Issue i;
  i.ID = "iss-1";
  i.Type = type;
  i.Title = "Stopping in 10 minutes";
  i.Message = "Idle for 50 minutes";
  i.TargetFRN = frn;
  i.TargetLabel = label;
  i.MachineID = issues::MachineIDFromFRN(frn);
  i.Occurrence = occurrence;
  i.CanHold = type == issues::kMachineStoppingSoon && !i.MachineID.empty();
  return i;
}

// The fakes plus a record of the machine ids handed to the hold function. That function captures
// `this`, so the fixture must stay in place for as long as responses can arrive.
struct Fixture {
  FakeApplication app;
  std::shared_ptr<FakeNotificationService> service = std::make_shared<FakeNotificationService>();
  std::vector<std::string> held;
  // Left for the test to call, so that it can script failures or start capturing the log before
  // start-up.
  std::shared_ptr<Notifier> make() {
    return Notifier::New(app, service, [this](const std::string& id) { held.push_back(id); });
  }
};

TEST(NotifierTest, EachKindOfIssueSendsItsNotification) {
  struct Row {
    const char* name;
    issues::Issue issue;
    const char* id;
    const char* title;
    const char* machineId;
    const char* category;
    bool withActions;
  };
  // The last two rows each lack one half of CanHold: the budget has the type but no machine, the
  // full disk a machine but another type. Both go out without category or buttons, yet the disk's
  // data still carries m-1.
  const Row rows[] = {
      {"stopping soon on a machine, with a label", issue("machine-stopping-soon", "marlet:Machine(m-1)", "web-01"),
       "iss-1#1", "web-01: Stopping in 10 minutes", "m-1", "fernhollow.machine-stopping-soon", true},
      {"the same without a label", issue("machine-stopping-soon", "marlet:Machine(m-1)", ""), "iss-1#1",
       "Stopping in 10 minutes", "m-1", "fernhollow.machine-stopping-soon", true},
      {"a second occurrence", issue("machine-stopping-soon", "marlet:Machine(m-1)", "", 2), "iss-1#2",
       "Stopping in 10 minutes", "m-1", "fernhollow.machine-stopping-soon", true},
      {"not about a machine", issue("machine-stopping-soon", "billing:Budget(b)", "Budget"), "iss-1#1",
       "Budget: Stopping in 10 minutes", "", "", false},
      {"another type on a machine", issue("disk-full", "marlet:Machine(m-1)", "web-01"), "iss-1#1",
       "web-01: Stopping in 10 minutes", "m-1", "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f;
    auto notifier = f.make();
    notifier->Announce(r.issue);
    auto sent = f.service->sent();
    // Ends the test when nothing was sent, as sent[0] below would then be out of range.
    ASSERT_EQ(sent.size(), 1u);
    const shell::Notification& n = sent[0].notification;
    EXPECT_EQ(n.id, r.id);
    EXPECT_EQ(n.title, r.title);
    EXPECT_EQ(n.subtitle, "");
    EXPECT_EQ(n.body, "Idle for 50 minutes");
    // The entry is expected in every row, with empty text for the budget, rather than being left
    // out.
    EXPECT_EQ(n.data, (shell::NotificationData{{"machineId", r.machineId}}));
    EXPECT_EQ(n.categoryId, r.category);
    EXPECT_EQ(sent[0].withActions, r.withActions);
  }
}

TEST(NotifierTest, StartUpRegistersTheHoldCategoryAndShutsDownAtQuit) {
  Fixture f;
  auto notifier = f.make();
  EXPECT_TRUE(f.service->started());
  EXPECT_FALSE(notifier->Disabled());
  auto categories = f.service->categories();
  ASSERT_EQ(categories.size(), 1u);
  EXPECT_EQ(categories[0].id, "fernhollow.machine-stopping-soon");
  ASSERT_EQ(categories[0].actions.size(), 1u);
  EXPECT_EQ(categories[0].actions[0].id, "hold");
  EXPECT_EQ(categories[0].actions[0].title, "Keep Running 1 Hour");
  EXPECT_FALSE(categories[0].actions[0].destructive);
  EXPECT_FALSE(categories[0].hasReplyField);

  // Set after start-up, so the shut-down alone fails. quit runs the task that New registered, and
  // the error comes out as a log line.
  f.service->failShutdown(base::newError("bus gone"));
  base::ScopedLogCapture log;
  f.app.quit();
  EXPECT_EQ(f.service->shutdownCount(), 1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"notifications: shutdown: bus gone"});
}

// Hands made-up responses to the callback with no notification sent first, so a row can combine
// data, action and category freely.
TEST(NotifierTest, ResponsesToTheHoldButton) {
  struct Row {
    const char* name;
    shell::NotificationData data;
    std::string action;
    std::vector<std::string> held;
    std::vector<std::string> log;
    // Last and with a default, so rows that leave it out answer the stopping-soon category; the
    // plain and other-category rows override it.
    std::string category = std::string(kStoppingSoonCategory);
  };
  const std::string noId = "notifications: Hold pressed with no machine id in the payload";
  const std::string offersNoHold = R"(notifications: Hold pressed on "iss-1#1", which offers no hold; ignored)";
  // "Hold" with a capital shows that the action id is compared exactly, and
  // "fernhollow.machine-stopping", a prefix of the real category, that the whole category id is.
  // The plain notification without an id fails two checks and expects noId, which fixes their
  // order: machine id first, then category.
  const Row rows[] = {
      {"hold with a machine id", {{"machineId", "m-1"}}, "hold", {"m-1"}, {}},
      {"hold without the entry", {}, "hold", {}, {noId}},
      {"hold with empty text", {{"machineId", ""}}, "hold", {}, {noId}},
      {"hold with a number", {{"machineId", 42}}, "hold", {}, {noId}},
      {"body clicked", {{"machineId", "m-1"}}, std::string(shell::kDefaultActionId), {}, {}},
      {"dismissed", {{"machineId", "m-1"}}, std::string(shell::kClosedActionId), {}, {}},
      {"another action", {{"machineId", "m-1"}}, "Hold", {}, {}},
      // A notification without the button: every press leaves a line, none
      // places a hold.
      {"hold on a plain notification", {{"machineId", "m-1"}}, "hold", {}, {offersNoHold}, ""},
      {"hold on another category", {{"machineId", "m-1"}}, "hold", {}, {offersNoHold}, "fernhollow.machine-stopping"},
      {"hold on a plain notification without an id", {{"machineId", ""}}, "hold", {}, {noId}, ""},
      {"plain notification clicked", {{"machineId", "m-1"}}, std::string(shell::kDefaultActionId), {}, {}, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f;
    auto notifier = f.make();
    // Starts after make, so lines from start-up cannot mix with those of the response.
    base::ScopedLogCapture log;
    shell::NotificationResponse response;
    response.notificationId = "iss-1#1";
    response.actionId = r.action;
    response.categoryId = r.category;
    response.data = r.data;
    f.service->respondRaw(response);
    EXPECT_EQ(f.held, r.held);
    EXPECT_EQ(log.lines(), r.log);
  }
}

// Covers the round trip: the machine id goes out in the notification's data and comes back with
// the press, so m-7 reaches the hold function from the announced issue.
TEST(NotifierTest, PressingHoldOnASentNotificationHoldsItsMachine) {
  Fixture f;
  auto notifier = f.make();
  notifier->Announce(issue("machine-stopping-soon", "marlet:Machine(m-7)", "db"));
  ASSERT_TRUE(f.service->respond("iss-1#1", "hold"));
  EXPECT_EQ(f.held, std::vector<std::string>{"m-7"});
}

// Only the notification that offered the button can place a hold: the same
// "hold" key on a plain notification (a forged or stray signal) places none
// and leaves one log line.
TEST(NotifierTest, HoldOnANotificationThatDidNotOfferItIsIgnored) {
  struct Row {
    const char* name;
    issues::Issue issue;
    const char* log;
  };
  // The two rows stop at different checks. The unhealthy machine has an id but no category, so the
  // category check logs it; the account has no machine, so the earlier id check does.
  const Row rows[] = {
      {"another type on a machine", issue("machine-unhealthy", "marlet:Machine(m-7)", "db"),
       R"(notifications: Hold pressed on "iss-1#1", which offers no hold; ignored)"},
      {"stopping soon without a machine", issue("machine-stopping-soon", "quillard:Account(a-1)", "acct"),
       "notifications: Hold pressed with no machine id in the payload"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f;
    auto notifier = f.make();
    notifier->Announce(r.issue);
    ASSERT_EQ(f.service->sent().size(), 1u);
    // Confirms that the notification went out without buttons before the press on it is played.
    ASSERT_FALSE(f.service->sent()[0].withActions);
    base::ScopedLogCapture log;
    ASSERT_TRUE(f.service->respond("iss-1#1", "hold"));
    EXPECT_TRUE(f.held.empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{r.log});
  }
  // A forged response that claims a machine id gets no further.
  Fixture f;
  auto notifier = f.make();
  shell::NotificationResponse forged;
  forged.notificationId = "iss-1#1";
  forged.actionId = "hold";
  // categoryId stays unset, so this response passes the machine id check and is stopped by the
  // category check.
  forged.data = {{"machineId", "m-1"}};
  base::ScopedLogCapture log;
  f.service->respondRaw(forged);
  EXPECT_TRUE(f.held.empty());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{R"(notifications: Hold pressed on "iss-1#1", which offers no hold; ignored)"});
}

// Action and machine id are filled in as for a real press, so the single log line shows that the
// error is handled first and the rest of the response is not looked at.
TEST(NotifierTest, AResponseErrorIsLogged) {
  Fixture f;
  auto notifier = f.make();
  base::ScopedLogCapture log;
  shell::NotificationResponse response;
  response.actionId = "hold";
  response.data = {{"machineId", "m-1"}};
  response.error = base::newError("bad signal arguments");
  f.service->respondRaw(response);
  EXPECT_TRUE(f.held.empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"notifications: response error: bad signal arguments"});
}

TEST(NotifierTest, AnUnavailableServiceDisablesTheNotifier) {
  Fixture f;
  // Must come before make, because New starts the service at once; the log capture does too, since
  // the "unavailable" line is written there.
  f.service->failStartup(base::newError("no notification server"));
  base::ScopedLogCapture log;
  auto notifier = f.make();
  EXPECT_TRUE(notifier->Disabled());
  notifier->Announce(issue("machine-stopping-soon", "marlet:Machine(m-1)", "web"));
  // Announce stops at the disabled flag, and New returned before it reached registerCategory, so
  // the fake has seen neither.
  EXPECT_TRUE(f.service->sent().empty());
  EXPECT_TRUE(f.service->categories().empty());
  f.app.quit();
  // Zero because New returned before registering the shut-down task, so quit has nothing to run
  // for this service.
  EXPECT_EQ(f.service->shutdownCount(), 0);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"notifications: unavailable, continuing without them: no notification server"});
}

TEST(NotifierTest, CategoryAndSendFailuresAreLoggedAndNotFatal) {
  Fixture f;
  f.service->failRegisterCategory(base::newError("denied"));
  base::ScopedLogCapture log;
  auto notifier = f.make();
  // No frn means no machine, so this issue goes through the plain send, which does not depend on
  // the category that failed to register.
  notifier->Announce(issue("disk-full", "", ""));
  // The failed registration did not disable the notifier: the announcement still went out.
  EXPECT_EQ(f.service->sent().size(), 1u);
  f.service->failSend(base::newError("server went away"));
  // Occurrence 2 gives the id "iss-1#2", so the log line below can be told to come from this send
  // and not the first.
  notifier->Announce(issue("disk-full", "", "", 2));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"notifications: could not register the Hold action: denied",
                                                   R"(notifications: could not deliver "iss-1#2": server went away)"}));
}

}  // namespace
}  // namespace desktop::notify
