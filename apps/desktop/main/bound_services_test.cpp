/*
 * Calls the page's operations by name through a service registry and checks the JSON or the error
 * text that comes back. Wiring puts real sessions behind the services, with FakeFleet as the
 * client that the fleet session's cache hands out, so a machine call runs from registry to service
 * to session to fake. The fake logs what reached it and can be told to fail list reads. The page's
 * reads also leave their answers in one shared record, which a later viewstate Shown call gives
 * back, so the order of calls within a test matters.
 */
#include "apps/desktop/main/bound_services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/desktop/internal/updatenotice/state.h"
#include "pkg/base/testing/temp_dir.h"

namespace desktop::app {
namespace {

using shell::json;

// Dereferences the parse result unchecked, so the text must be valid RFC 3339.
base::Time at(const char* text) { return *base::Time::parseRFC3339(text); }

// A machine service that answers from fixed data and records what reached it.
class FakeFleet final : public fleet::API {
 public:
  base::Result<std::vector<fleet::Machine>> Machines(const base::Context& ctx) const override {
    // Logged before the failure check, so a failed list read appears in calls() too.
    note(ctx, "list");
    if (failList) return base::fail(base::newError("the service is down"));
    fleet::Machine m;
    m.ID = "m-1";
    m.Name = "build-runner";
    m.Location = "us-east-2";
    m.State = fleet::StateRunning;
    m.Label = "Running";
    // The offset is deliberately not UTC: the page must get 10:00:00+01:00 as written, not
    // 09:00:00Z.
    m.AutoStopAt = at("2026-12-14T10:00:00+01:00");
    return std::vector<fleet::Machine>{m};
  }
  base::Result<fleet::PowerChange> Start(const base::Context& ctx, const std::string& id) const override {
    note(ctx, "start " + id);
    // The service answers the page with the second of these two values alone, "pending".
    return fleet::PowerChange{"stopped", "pending"};
  }
  base::Result<fleet::PowerChange> Stop(const base::Context& ctx, const std::string& id) const override {
    note(ctx, "stop " + id);
    // Fails for whatever id it is given and names it, so a test can follow the text to the caller:
    // "m-9" gives "machine m-9 not found".
    return base::fail(base::newError("machine {} not found", id));
  }
  base::Result<std::optional<fleet::PlacedHold>> Hold(const base::Context& ctx, const std::string& id,
                                                      std::int64_t minutes) const override {
    note(ctx, "hold " + id + " " + std::to_string(minutes));
    // Success with no hold, which is distinct from an error and reaches the page as null.
    if (id == "m-none") return std::optional<fleet::PlacedHold>();
    return fleet::PlacedHold{at("2026-12-14T09:00:00Z"), at("2026-12-14T10:00:00Z")};
  }
  base::Result<void> ReleaseHold(const base::Context& ctx, const std::string& id) const override {
    note(ctx, "release " + id);
    return {};
  }

  // Returns a copy made under the lock, so a later call cannot change what the test is comparing.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Not guarded by the mutex; the tests set it between calls, on their own thread.
  bool failList = false;

 private:
  void note(const base::Context& ctx, std::string what) const {
    std::lock_guard lock(mu_);
    // The mark tells whether the context was already done when the call arrived: "start m-1"
    // becomes "start m-1 (ended)".
    calls_.push_back(std::move(what) + (ctx.done() ? " (ended)" : ""));
  }
  // Mutable because the interface's methods are const and still have to log.
  mutable std::mutex mu_;
  mutable std::vector<std::string> calls_;
};

// The four services over real sessions; the fleet's client is the fake.
struct Wiring {
  // Members are built in this order and destroyed in reverse. The sessions and records must stay
  // above the registry, whose services refer to them, and the cache above the fleet session that
  // uses it.
  std::shared_ptr<FakeFleet> api = std::make_shared<FakeFleet>();
  // The identity and the stamp stay the same throughout, and the maker returns the one shared fake
  // for any identity. It captures `this`, so a Wiring must not be copied or moved.
  fleet::ClientCache cache{[] { return profileclient::Identity{"us-east-2", "default"}; },
                           [this](const profileclient::Identity&) -> base::Result<fleet::ClientCache::ClientPtr> {
                             return api;
                           },
                           [] { return std::string("stamp"); }};
  fleet::Session fleetSession{cache};
  // With no watcher behind it, the session answers an empty list that was never polled.
  issues::Session issuesSession{nullptr};
  std::shared_ptr<updatenotice::State> notice = std::make_shared<updatenotice::State>();
  updatenotice::Session noticeSession{notice};
  // With no store, Status answers empty fields and the setters answer an error text.
  prefs::Session prefsSession{nullptr, {}};
  base::testing::TempDir config;
  // The entry's path lies in the temporary folder, away from the user's own login entries.
  autostart::Session autostartSession{config.path() / "autostart" / "fernhollow.desktop", "/usr/bin/fernhollow"};
  viewstate::Store viewState;
  viewstate::Shown shown;
  shell::ServiceRegistry registry;

  Wiring() {
    // The loop variable is a copy because the elements of an initializer list are const and could
    // not be moved from.
    for (auto service : {fleetService(fleetSession, shown), issuesService(issuesSession, shown),
                         updateNoticeService(noticeSession, shown), prefsService(prefsSession, shown),
                         autostartService(autostartSession), viewStateService(viewState, shown)}) {
      // add gives an error, so false means the service was accepted.
      EXPECT_FALSE(registry.add(std::move(service)));
    }
  }

  // Adds the module path, so "fleet.Session.Machines" is called as
  // "fernhollow/desktop/internal/fleet.Session.Machines". `args` is the array of positional
  // arguments: {"m-1", 60} becomes ["m-1",60].
  base::Result<json> call(const std::string& name, json args = json::array(),
                          const base::Context& ctx = base::Context::background()) {
    return registry.call(std::string(kModulePath) + "/internal/" + name, args, ctx);
  }
};

TEST(BoundServices, EveryOperationByItsFullNameOnly) {
  Wiring w;
  // Compares the whole list, which is sorted by name and not by registration: fleet is added
  // first, yet autostart leads. Adding or renaming an operation means changing it here.
  EXPECT_EQ(w.registry.names(), (std::vector<std::string>{
                                    "fernhollow/desktop/internal/autostart.Session.Enabled",
                                    "fernhollow/desktop/internal/autostart.Session.SetEnabled",
                                    "fernhollow/desktop/internal/fleet.Session.Hold",
                                    "fernhollow/desktop/internal/fleet.Session.LastAttempt",
                                    "fernhollow/desktop/internal/fleet.Session.LastFailure",
                                    "fernhollow/desktop/internal/fleet.Session.Machines",
                                    "fernhollow/desktop/internal/fleet.Session.ReleaseHold",
                                    "fernhollow/desktop/internal/fleet.Session.Start",
                                    "fernhollow/desktop/internal/fleet.Session.Stop",
                                    "fernhollow/desktop/internal/issues.Session.Issues",
                                    "fernhollow/desktop/internal/prefs.Session.Diagnostics",
                                    "fernhollow/desktop/internal/prefs.Session.SetProfile",
                                    "fernhollow/desktop/internal/prefs.Session.SetRegion",
                                    "fernhollow/desktop/internal/prefs.Session.Status",
                                    "fernhollow/desktop/internal/updatenotice.Session.PendingUpdate",
                                    "fernhollow/desktop/internal/updatenotice.Session.RestartForUpdate",
                                    "fernhollow/desktop/internal/viewstate.Session.Get",
                                    "fernhollow/desktop/internal/viewstate.Session.Set",
                                    "fernhollow/desktop/internal/viewstate.Session.Shown",
                                }));
  const auto shortName = w.registry.call("fleet.Session.Machines", json::array());
  ASSERT_FALSE(shortName);
  EXPECT_EQ(shortName.error().message(), "unknown operation \"fleet.Session.Machines\"");
}

TEST(BoundServices, FleetAnswersAsThePageReadsThem) {
  Wiring w;
  // Comparing the dumped text pins the key order and the form of the times as well as the values.
  EXPECT_EQ(w.call("fleet.Session.Machines")->dump(),
            R"([{"id":"m-1","name":"build-runner","location":"us-east-2","state":"running","label":"Running",)"
            R"("held":false,"autoStopAt":"2026-12-14T10:00:00+01:00"}])");
  EXPECT_EQ(*w.call("fleet.Session.Start", {"m-1"}), "pending");
  EXPECT_EQ(w.call("fleet.Session.Hold", {"m-1", 60})->dump(),
            R"({"placedAt":"2026-12-14T09:00:00Z","until":"2026-12-14T10:00:00Z"})");
  EXPECT_EQ(*w.call("fleet.Session.Hold", {"m-none", 60}), nullptr);
  // An operation with nothing to return answers null, as does a Hold that placed none.
  EXPECT_EQ(*w.call("fleet.Session.ReleaseHold", {"m-1"}), nullptr);
  EXPECT_EQ(w.call("fleet.Session.Stop", {"m-9"}).error().message(), "machine m-9 not found");
  EXPECT_EQ(w.api->calls(), (std::vector<std::string>{"list", "start m-1", "hold m-1 60", "hold m-none 60",
                                                      "release m-1", "stop m-9"}));

  // The Stop that just failed leaves no trace here; only the failed list read below does. Until
  // then the answer is an empty message and the zero time, not null.
  EXPECT_EQ(w.call("fleet.Session.LastFailure")->dump(), R"({"message":"","at":"0001-01-01T00:00:00Z"})");
  w.api->failList = true;
  EXPECT_EQ(w.call("fleet.Session.Machines").error().message(), "the service is down");
  EXPECT_EQ((*w.call("fleet.Session.LastFailure"))["message"], "the service is down");
  // `made` stays true although the list read failed: this reports on building the client, not on
  // the calls made with it.
  EXPECT_EQ(w.call("fleet.Session.LastAttempt")->dump(),
            R"({"identity":{"region":"us-east-2","profile":"default"},"made":true,"refused":false})");
}

TEST(BoundServices, TheCallsContextReachesTheService) {
  Wiring w;
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  cancel();  // as at quit
  (void)w.call("fleet.Session.Start", {"m-1"}, ctx);
  // The registry does not turn away a call whose context has ended; the fake still receives it and
  // sees the context as done.
  EXPECT_EQ(w.api->calls(), (std::vector<std::string>{"start m-1 (ended)"}));
}

TEST(BoundServices, IssuesUpdateNoticeAndPreferences) {
  Wiring w;
  EXPECT_EQ(w.call("issues.Session.Issues")->dump(), R"({"issues":[],"polled":false})");

  EXPECT_EQ(*w.call("updatenotice.Session.PendingUpdate"), nullptr);
  w.notice->Staged("0.0.5");
  EXPECT_EQ(w.call("updatenotice.Session.PendingUpdate")->dump(), R"({"version":"0.0.5"})");
  int restarts = 0;
  w.notice->OnRestart([&] { ++restarts; });
  EXPECT_EQ(*w.call("updatenotice.Session.RestartForUpdate"), nullptr);
  // The handler has run by the time the call returns.
  EXPECT_EQ(restarts, 1);

  EXPECT_EQ(w.call("prefs.Session.Status")->dump(), R"({"profile":"","region":"","refused":false})");
  // A refused preference is still a successful call, with the reason in its "error" field. An
  // argument of the wrong type, as below, fails the call itself.
  EXPECT_EQ((*w.call("prefs.Session.SetRegion", {"eu-west-1"}))["error"],
            "preferences are not available in this build");
  EXPECT_FALSE(w.call("prefs.Session.SetProfile", {7})) << "a profile name must be text";
}

TEST(BoundServices, AutostartAnswersBooleansAndRejectsWithThePath) {
  Wiring w;
  EXPECT_EQ(*w.call("autostart.Session.Enabled"), false);
  EXPECT_EQ(*w.call("autostart.Session.SetEnabled", {true}), true);
  EXPECT_EQ(*w.call("autostart.Session.Enabled"), true);
  EXPECT_EQ(*w.call("autostart.Session.SetEnabled", {false}), false);
  EXPECT_FALSE(w.call("autostart.Session.SetEnabled", {"yes"})) << "the state must be a boolean";


  // The session's error reaches the page as the rejection's text.
  autostart::Session lost = autostart::Session::ForThisProgram(w.config.path().string(),
                                                                base::fail(base::newError("gone")));
  // A registry of its own, since the one in Wiring already holds the autostart names.
  shell::ServiceRegistry registry;
  ASSERT_FALSE(registry.add(autostartService(lost)));
  const auto rejected =
      registry.call(std::string(kModulePath) + "/internal/autostart.Session.SetEnabled", json::array({true}));
  ASSERT_FALSE(rejected);
  // The session was built from a failed path lookup and reports it only when asked to enable, with
  // its own words before the cause "gone".
  EXPECT_EQ(rejected.error().message(), "cannot find the running executable: gone");
}

TEST(BoundServices, AutostartRejectsWithThePath) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows the entry is a registry value, with no folder that a file could stand in for";
#endif
  Wiring w;
  // A file where the folder should be.
  std::filesystem::remove_all(w.config.path() / "autostart");
  // A plain file with the folder's name makes it impossible to write the entry beneath it.
  w.config.write("autostart", "");
  const auto failed = w.call("autostart.Session.SetEnabled", {true});
  ASSERT_FALSE(failed);
  // Looks only for the path, because the rest of the message may vary with the system.
  EXPECT_NE(failed.error().message().find((w.config.path() / "autostart").string()), std::string::npos)
      << failed.error().message();
}

TEST(BoundServices, ViewStateRoundTripsAndRefusesWithTheStoresWords) {
  Wiring w;
  EXPECT_EQ(w.call("viewstate.Session.Get")->dump(), "{}");
  const json saved = json::parse(R"({"view":"machines","selected":"m-1","listScroll":120.5})");
  // json::array spells out the argument list; with plain braces around a value that is already
  // json, some compilers copy it instead of wrapping it.
  EXPECT_EQ(*w.call("viewstate.Session.Set", json::array({saved})), nullptr);
  // Key order is not kept; the values are.
  EXPECT_EQ(nlohmann::json(*w.call("viewstate.Session.Get")), nlohmann::json(saved));

  // The tray's Preferences, before a new page loads.
  w.viewState.openView("preferences");
  EXPECT_EQ((*w.call("viewstate.Session.Get"))["view"], "preferences");
  // openView replaces the view alone; the rest of the saved state stays.
  EXPECT_EQ((*w.call("viewstate.Session.Get"))["selected"], "m-1");

  // The braces make a list of one argument, so what is refused is the string inside it.
  const auto notObject = w.call("viewstate.Session.Set", {"preferences"});
  ASSERT_FALSE(notObject);
  EXPECT_EQ(notObject.error().message(), "view state must be a JSON object, not string");
  EXPECT_FALSE(w.call("viewstate.Session.Set")) << "the state is required";
  // Neither refused call touched the stored state.
  EXPECT_EQ((*w.call("viewstate.Session.Get"))["selected"], "m-1");
}

// What the page was answered is what a page loaded next starts from.
TEST(BoundServices, TheReadsAPageDrawsFromAreKeptForTheNextPage) {
  Wiring w;
  EXPECT_EQ(w.call("viewstate.Session.Shown")->dump(), "{}");

  const json list = *w.call("fleet.Session.Machines");
  (void)w.call("issues.Session.Issues");
  (void)w.call("updatenotice.Session.PendingUpdate");
  (void)w.call("prefs.Session.Status");
  json shown = *w.call("viewstate.Session.Shown");
  EXPECT_EQ(shown["machines"], list);
  // The time comes from the clock, so the test checks only that it parses.
  EXPECT_TRUE(base::Time::parseRFC3339(shown["machinesReadAt"].get<std::string>())) << shown.dump();
  EXPECT_EQ(shown["issues"].dump(), R"({"issues":[],"polled":false})");
  EXPECT_EQ(shown["update"], nullptr);
  EXPECT_EQ(shown["status"].dump(), R"({"profile":"","region":"","refused":false})");
  // The key is left out, not set to null, while no list read has failed.
  EXPECT_FALSE(shown.contains("machinesError"));

  w.notice->Staged("0.0.5");
  (void)w.call("updatenotice.Session.PendingUpdate");
  w.api->failList = true;
  ASSERT_FALSE(w.call("fleet.Session.Machines"));
  shown = *w.call("viewstate.Session.Shown");
  // The error is kept beside the old list, so the next page can show both.
  EXPECT_EQ(shown["machines"], list) << "a failed read keeps the last list";
  EXPECT_EQ(shown["machinesError"], "the service is down");
  EXPECT_EQ(shown["update"].dump(), R"({"version":"0.0.5"})");

  // Operations the page does not draw from change nothing kept.
  (void)w.call("fleet.Session.Start", {"m-1"});
  (void)w.call("prefs.Session.Diagnostics");
  // Start and Diagnostics both ran after `shown` was taken, so equality means that neither
  // recorded anything.
  EXPECT_EQ(*w.call("viewstate.Session.Shown"), shown);
}

}  // namespace
}  // namespace desktop::app
