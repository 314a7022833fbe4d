// The simulator as a process, driven over HTTPS by the project's generated
// clients (signed with the keys it wrote into $HOME/.fernhollow) and by its
// control endpoint. The clock is manual: transitions happen only when a
// test advances it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "apps/desktop/updates/testing/zip.h"
#include "pkg/base/context.h"
#include "pkg/base/http.h"
#include "pkg/clients/marlet-sdk/client.h"
#include "pkg/clients/plinth-sdk/configurator/client_options.h"
#include "pkg/clients/plinth-sdk/types.h"
#include "pkg/clients/quillard-sdk/client.h"
#include "tamberly-runtime/client/builtin.h"
#include "tamberly-runtime/client/rpc_errors.h"
#include "tools/platform-sim/testing/sim_suite.h"
#include "tools/release/keys.h"

namespace platformsim {
namespace {

namespace tc = tamberly::client;
using platformsim::testing::SimProcess;
using std::chrono::milliseconds;

// The function-local static is built once, thread-safely, on the first call, so the worker threads
// of the concurrent tests can share the returned reference. Tests that need a deadline derive
// their own context from it.
const base::Context& ctx() {
  static const base::Context c = base::Context::background();
  return c;
}

// Gives the whole file as text. A file that can't be opened yields an empty string rather than an
// error, so a caller has to check that it found what it expected.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Shared ground for the tests that talk to one running simulator through the static sim_. The
// helpers come in two kinds: get and openIssue record a test failure themselves, while feedPage
// and hold hand back the raw result so that a test can also expect a refusal.
class SimTest : public platformsim::testing::SimSuite {
 protected:
  // Puts the demo data back before each test, so changes made by one test don't reach the next.
  // Tests that need other data call reset again with another name as their first step.
  void SetUp() override { reset("demo"); }
  // Reads the simulator's own clock, not the host's. As that clock moves only through advance,
  // expected times computed from it can be compared for exact equality.
  static base::Time simNow() {
    auto [status, body] = sim_->control("GET", "/_sim/clock");
    return *base::Time::parseRFC3339(body["now"].get<std::string>());
  }
  // Builds a new client on each call, so a change to the environment made just before the call
  // takes effect. The access-denied test depends on this when it swaps the keys.
  static marlet::Client machines(const std::string& region = "us-east-2", const std::string& profile = "default") {
    auto client = marlet::NewClient(
        {plinth::configurator::WithRegion(region), plinth::configurator::WithProfile(profile)});
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. The streamed
    // error is evaluated only when the expectation fails, so error() is not touched on success.
    EXPECT_TRUE(client.has_value()) << client.error().message();
    return std::move(*client);
  }
  static quillard::Client issues(const std::string& region = "us-east-2") {
    auto client = quillard::NewClient(
        {plinth::configurator::WithRegion(region), plinth::configurator::WithProfile("default")});
    EXPECT_TRUE(client.has_value()) << client.error().message();
    return std::move(*client);
  }
  // On a failed call this records the failure and returns a blank machine, so the caller's next
  // checks fail on its fields instead of dereferencing a null pointer.
  static marlet::Machine get(const std::string& id) {
    marlet::MachineGetInput in = marlet::NewMachineGetInput();
    in.Id = id;
    auto out = machines().Machine.Get(ctx(), in);
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out && out->Machine ? *out->Machine : marlet::NewMachine();
  }
  // Asks for triggered issues only, so an issue that has been resolved drops out of the answer. No
  // cursor means the first page; a later page is read by passing the NextCursor of the one before.
  static base::Result<quillard::FeedListIssuesOutput> feedPage(quillard::Client& client,
                                                              std::optional<std::string> cursor,
                                                              std::int32_t limit = 100) {
    quillard::FeedListIssuesInput in = quillard::NewFeedListIssuesInput();
    in.FeedID = "self";
    in.State = "triggered";
    in.Limit = limit;
    in.Cursor = std::move(cursor);
    return client.Feed.ListIssues(ctx(), in);
  }
  // Looks for the id among the first page of triggered issues, at most 100. An empty result means
  // that no such issue is open there, or that the read failed, in which case the failure is
  // recorded too.
  static std::optional<quillard::Issue> openIssue(const std::string& id) {
    auto client = issues();
    auto page = feedPage(client, std::nullopt);
    EXPECT_TRUE(page.has_value()) << page.error().message();
    if (!page) return std::nullopt;
    for (const auto& issue : page->Issues) {
      if (issue && issue->Id == id) return *issue;
    }
    return std::nullopt;
  }
  // Passes the minutes on unchecked, so that tests can send values the simulator has to clamp or
  // refuse, such as 1000 or 0.
  static base::Result<marlet::MachineHoldIdleOutput> hold(const std::string& id, std::int64_t minutes) {
    marlet::MachineHoldIdleInput in = marlet::NewMachineHoldIdleInput();
    in.Id = id;
    in.Minutes = minutes;
    return machines().Machine.HoldIdle(ctx(), in);
  }
};

// What the demo's List shows of each machine: enough to put every machine
// in its display state (cloud state, agent, last power attempt, hold).
struct DemoMachine {
  std::string id;
  std::string cloud;
  bool online;
  std::string attemptAction;  // empty: no attempt
  std::string attemptOutcome;
  bool held;
};

// Compares the answer with the table by position, so the order of the machines is part of what is
// tested. A change to the demo data needs the same change here.
TEST_F(SimTest, DemoListHasMachinesInEveryDisplayState) {
  const std::vector<DemoMachine> want = {
      {"m-web-01", "running", true, "", "", false},           // running
      {"m-build-02", "running", true, "", "", false},         // running, about to auto-stop
      {"m-db-03", "stopped", false, "stop", "succeeded", false},  // stopped
      {"m-gpu-04", "pending", false, "start", "pending", false},  // starting
      {"m-etl-05", "stopping", true, "stop", "pending", false},   // stopping
      {"m-agent-06", "running", false, "", "", false},        // disconnected
      {"m-legacy-07", "gone", false, "", "", false},          // gone
      {"m-flaky-08", "stopped", false, "start", "failed", false},  // stopped with a power failure
      {"m-analytics-09", "running", true, "", "", true},      // held
      {"m-kiosk-10", "running", true, "", "", false},
  };
  auto out = machines().Machine.List(ctx(), marlet::NewMachineListInput());
  ASSERT_TRUE(out.has_value()) << out.error().message();
  // Has to be an ASSERT: the loop below indexes the answer by the table's positions and would read
  // past the end of a shorter list.
  ASSERT_EQ(out->Machines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    const marlet::Machine& m = *out->Machines[i];
    EXPECT_EQ(m.Id, want[i].id);
    EXPECT_EQ(m.AccountName, "demo");
    EXPECT_EQ(m.CloudPowerState.String(), want[i].cloud);
    EXPECT_TRUE(m.CloudPowerStateAt.has_value());
    EXPECT_EQ(m.Online, want[i].online);
    // An empty action in the table stands for a null attempt. Stopping here on a mismatch keeps
    // the block below from comparing an attempt that the table says should not exist.
    ASSERT_EQ(m.LastPowerAttempt != nullptr, !want[i].attemptAction.empty());
    if (m.LastPowerAttempt) {
      EXPECT_EQ(m.LastPowerAttempt->Action.String(), want[i].attemptAction);
      EXPECT_EQ(m.LastPowerAttempt->Outcome.String(), want[i].attemptOutcome);
    }
    EXPECT_EQ(m.Hold != nullptr, want[i].held);
    // An auto-stop estimate is expected on running machines except m-kiosk-10. The agent's state
    // plays no part: m-agent-06 is running with its agent offline and still has one, and so does
    // m-analytics-09 under its hold.
    EXPECT_EQ(m.AutoStop != nullptr, m.CloudPowerState.String() == "running" && m.Id != "m-kiosk-10");
    ASSERT_NE(m.Facts, nullptr);
    EXPECT_FALSE(m.Facts->Hostname.empty());
  }
  // Index 7 is m-flaky-08, the one row whose attempt failed.
  EXPECT_EQ(*out->Machines[7]->LastPowerAttempt->Message,
            "InsufficientInstanceCapacity: no g5.xlarge capacity in us-east-2b");
}

// The region and profile together decide which machines are seen. A region without machines
// answers successfully with an empty list, not with an error. Ids are compared as sets, so their
// order does not matter here.
TEST_F(SimTest, EachProfileSeesItsRegionsMachines) {
  struct Case {
    std::string region, profile;
    std::set<std::string> ids;
  };
  for (const Case& c : {Case{"ljnyc", "work", {"m-nyc-11", "m-nyc-12"}}, Case{"eu-west-9", "default", {}}}) {
    SCOPED_TRACE(c.region);
    auto out = machines(c.region, c.profile).Machine.List(ctx(), marlet::NewMachineListInput());
    ASSERT_TRUE(out.has_value()) << out.error().message();
    std::set<std::string> ids;
    for (const auto& m : out->Machines) ids.insert(m->Id);
    EXPECT_EQ(ids, c.ids);
  }
}

// Follows one machine from stopped through pending, running and stopping back to stopped, checking
// at each stop both the cloud state and the recorded power attempt.
TEST_F(SimTest, StartAndStopMoveThroughTransitionsOnTheClock) {
  marlet::MachineStartInput start = marlet::NewMachineStartInput();
  start.Id = "m-db-03";
  auto started = machines().Machine.Start(ctx(), start);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_EQ(started->PreviousState.String(), "stopped");
  EXPECT_EQ(started->CurrentState.String(), "pending");
  marlet::Machine m = get("m-db-03");
  EXPECT_EQ(m.CloudPowerState.String(), "pending");
  ASSERT_NE(m.LastPowerAttempt, nullptr);
  EXPECT_EQ(m.LastPowerAttempt->Action.String(), "start");
  EXPECT_EQ(m.LastPowerAttempt->Outcome.String(), "pending");

  // The start takes exactly three simulated seconds: after two the machine is still pending, and
  // one more second makes it running, brings its agent online and settles the attempt.
  advance(2);
  EXPECT_EQ(get("m-db-03").CloudPowerState.String(), "pending");
  advance(1);
  m = get("m-db-03");
  EXPECT_EQ(m.CloudPowerState.String(), "running");
  EXPECT_TRUE(m.Online);
  EXPECT_EQ(m.LastPowerAttempt->Outcome.String(), "succeeded");
  ASSERT_NE(m.AutoStop, nullptr);
  // The idle hour counts from the moment the machine began running, which is the present simulated
  // time because the clock was advanced to just that second.
  EXPECT_EQ(m.AutoStop->EstimatedStopAt, simNow() + std::chrono::minutes(60));

  marlet::MachineStopInput stop = marlet::NewMachineStopInput();
  stop.Id = "m-db-03";
  auto stopped = machines().Machine.Stop(ctx(), stop);
  ASSERT_TRUE(stopped.has_value()) << stopped.error().message();
  EXPECT_EQ(stopped->PreviousState.String(), "running");
  EXPECT_EQ(stopped->CurrentState.String(), "stopping");
  // The stop replaces the start as the last attempt at once, before its outcome is known.
  EXPECT_EQ(get("m-db-03").LastPowerAttempt->Action.String(), "stop");
  advance(3);
  m = get("m-db-03");
  EXPECT_EQ(m.CloudPowerState.String(), "stopped");
  EXPECT_FALSE(m.Online);
  EXPECT_EQ(m.LastPowerAttempt->Outcome.String(), "succeeded");
  // A stopped machine has nothing left to stop, so the estimate is withdrawn.
  EXPECT_EQ(m.AutoStop, nullptr);
}

// The call itself is accepted; the failure comes with the transition three seconds later, which
// returns the machine to stopped. A caller therefore learns of it from the machine's record, not
// from the answer to Start.
TEST_F(SimTest, AStartThatFailsIsRecordedWithItsMessage) {
  marlet::MachineStartInput start = marlet::NewMachineStartInput();
  start.Id = "m-flaky-08";
  ASSERT_TRUE(machines().Machine.Start(ctx(), start).has_value());
  advance(3);
  const marlet::Machine m = get("m-flaky-08");
  EXPECT_EQ(m.CloudPowerState.String(), "stopped");
  ASSERT_NE(m.LastPowerAttempt, nullptr);
  EXPECT_EQ(m.LastPowerAttempt->Action.String(), "start");
  EXPECT_EQ(m.LastPowerAttempt->Outcome.String(), "failed");
  EXPECT_EQ(m.LastPowerAttempt->Message.value_or(""),
            "InsufficientInstanceCapacity: no g5.xlarge capacity in us-east-2b");
}

// Agent state and cloud state are changed separately through the control endpoint: m-web-01 goes
// offline while its cloud state stays running. A machine that is gone keeps its record, so
// starting it is refused as a cloud provider rejection, not as an unknown machine.
TEST_F(SimTest, AgentGoingOfflineAndMachineGoingAwayShowInTheRecord) {
  ASSERT_EQ(sim_->control("POST", "/_sim/machine", {{"id", "m-web-01"}, {"online", false}}).first, 200);
  ASSERT_EQ(sim_->control("POST", "/_sim/machine", {{"id", "m-db-03"}, {"gone", true}}).first, 200);
  marlet::Machine web = get("m-web-01");
  EXPECT_EQ(web.CloudPowerState.String(), "running");
  EXPECT_FALSE(web.Online);
  EXPECT_EQ(get("m-db-03").CloudPowerState.String(), "gone");
  marlet::MachineStartInput start = marlet::NewMachineStartInput();
  start.Id = "m-db-03";
  auto refused = machines().Machine.Start(ctx(), start);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(base::is<marlet::CloudProviderRejectedProblem>(refused.error())) << refused.error().message();
}

TEST_F(SimTest, HoldsAreClampedToTheCapAndReleased) {
  const base::Time now = simNow();
  // 1000 minutes would be 16 hours and 40 minutes; the hold is granted but cut to the cap of four
  // hours, without an error.
  auto held = hold("m-web-01", 1000);
  ASSERT_TRUE(held.has_value()) << held.error().message();
  ASSERT_NE(held->Hold, nullptr);
  EXPECT_EQ(held->Hold->PlacedAt, now);
  EXPECT_EQ(held->Hold->Until, now + std::chrono::hours(4));
  marlet::Machine m = get("m-web-01");
  ASSERT_NE(m.Hold, nullptr);
  EXPECT_EQ(m.Hold->Until, now + std::chrono::hours(4));
  // The hold outlasts the 60-minute idle period, so the estimate moves to the end of the hold.
  EXPECT_EQ(m.AutoStop->EstimatedStopAt, now + std::chrono::hours(4));
  auto [status, state] = sim_->control("GET", "/_sim/state");
  ASSERT_EQ(status, 200);
  bool listed = false;
  // The result is gathered with |= over the whole list because the demo data already holds another
  // machine, whose entry must not undo a match.
  for (const auto& h : state["holds"]) listed |= h["machineId"] == "m-web-01" && h["active"] == true;
  EXPECT_TRUE(listed) << state["holds"].dump();

  advance(60);
  marlet::MachineReleaseIdleHoldInput release = marlet::NewMachineReleaseIdleHoldInput();
  release.Id = "m-web-01";
  ASSERT_TRUE(machines().Machine.ReleaseIdleHold(ctx(), release).has_value());
  m = get("m-web-01");
  EXPECT_EQ(m.Hold, nullptr);
  // After the release the idle period runs in full again from now. With the hold placed at T and
  // released a minute later, the estimate is T plus 61 minutes, no longer T plus four hours.
  EXPECT_EQ(m.AutoStop->EstimatedStopAt, simNow() + std::chrono::minutes(60));
}

// Each case pairs a bad hold with the problem type it must produce. The check is kept as a
// function because the expected type is a template argument and can't be stored in the table as a
// value.
TEST_F(SimTest, RefusedMachineCallsAnswerTheirProblem) {
  struct Case {
    std::string name, id;
    std::int64_t minutes;
    std::function<bool(const base::Error&)> is;
  };
  const std::vector<Case> cases = {
      {"stopped machine", "m-db-03", 60, [](const base::Error& e) { return base::is<marlet::HoldsNotAllowedProblem>(e); }},
      {"holds not allowed", "m-kiosk-10", 60,
       [](const base::Error& e) { return base::is<marlet::HoldsNotAllowedProblem>(e); }},
      {"no minutes", "m-web-01", 0, [](const base::Error& e) { return base::is<marlet::ValidationProblem>(e); }},
      {"unknown machine", "m-nope", 60, [](const base::Error& e) { return base::is<marlet::MachineNotFoundProblem>(e); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = hold(c.id, c.minutes);
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(c.is(out.error())) << out.error().message();
    EXPECT_FALSE(out.error().message().empty());
  }
  marlet::MachineGetInput in = marlet::NewMachineGetInput();
  in.Id = "m-nope";
  auto missing = machines().Machine.Get(ctx(), in);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::is<marlet::MachineNotFoundProblem>(missing.error()));
}

// Walks one issue through its life with T as the start. The warning is open at T and repeated by
// T+5 min; a 60-minute hold placed then runs to T+65 min and resolves it. By T+56 a new warning is
// up, by T+61 its reminder, and at T+65 min 1 s the machine is stopping.
TEST_F(SimTest, StoppingSoonIssueRisesIsResolvedByAHoldAndRisesAgain) {
  const std::string id = "iss-m-build-02-stopping-soon";
  auto issue = openIssue(id);
  ASSERT_TRUE(issue.has_value());
  EXPECT_EQ(issue->IssueType, "machine-stopping-soon");
  EXPECT_EQ(issue->TargetFRN, "marlet:Machine(m-build-02)");
  EXPECT_EQ(issue->TargetLabel, "build-runner");
  EXPECT_EQ(issue->State, "triggered");
  EXPECT_EQ(issue->OccurrenceCount, 1);

  advance(5 * 60);  // the reminder five minutes later
  issue = openIssue(id);
  ASSERT_TRUE(issue.has_value());
  EXPECT_EQ(issue->OccurrenceCount, 2);

  ASSERT_TRUE(hold("m-build-02", 60).has_value());
  // The hold resolves the warning at once, with no clock advance in between.
  EXPECT_FALSE(openIssue(id).has_value());

  advance(51 * 60);  // ten minutes before the hold ends: a new warning
  issue = openIssue(id);
  ASSERT_TRUE(issue.has_value());
  // The issue comes back under the same id and its count goes on from 2 to 3 instead of starting
  // over, so the count covers the issue's whole life and not just the present warning.
  EXPECT_EQ(issue->OccurrenceCount, 3);

  advance(5 * 60);  // one more reminder before the hold ends
  issue = openIssue(id);
  ASSERT_TRUE(issue.has_value());
  EXPECT_EQ(issue->OccurrenceCount, 4);

  advance(4 * 60 + 1);  // the hold ended a second ago: auto-stop, and the warning is resolved
  EXPECT_FALSE(openIssue(id).has_value());
  const marlet::Machine m = get("m-build-02");
  EXPECT_EQ(m.CloudPowerState.String(), "stopping");
  ASSERT_NE(m.LastPowerAttempt, nullptr);
  EXPECT_EQ(m.LastPowerAttempt->Action.String(), "stop");
  // The attempt carries the time at which the hold ran out, not the time at which the advance
  // ended. One long advance therefore has to handle events at their own moments along the way.
  EXPECT_EQ(m.LastPowerAttempt->At, simNow() - std::chrono::seconds(1));
}

// The machine list is not paged, unlike the issue feed. Checking the first and last id as well as
// the count shows that the answer is in order and not cut at either end.
TEST_F(SimTest, ListsTenThousandMachinesInOneAnswer) {
  reset("huge");
  auto all = machines().Machine.List(ctx(), marlet::NewMachineListInput());
  ASSERT_TRUE(all.has_value()) << all.error().message();
  ASSERT_EQ(all->Machines.size(), 10000u);
  EXPECT_EQ(all->Machines.front()->Id, "m-00001");
  EXPECT_EQ(all->Machines.back()->Id, "m-10000");
}

TEST_F(SimTest, FeedPagesThroughSixHundredIssues) {
  reset("large");
  auto all = machines().Machine.List(ctx(), marlet::NewMachineListInput());
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->Machines.size(), 1000u);

  auto client = issues();
  std::set<std::string> ids;
  std::optional<std::string> cursor;
  int pages = 0;
  // Reads on until the cursor is missing or empty. The bound of ten pages ends the loop if the
  // cursor never runs out, and the page count below then reports it.
  do {
    auto page = feedPage(client, cursor);
    ASSERT_TRUE(page.has_value()) << page.error().message();
    ++pages;
    EXPECT_LE(page->Issues.size(), 100u);
    for (const auto& issue : page->Issues) ids.insert(issue->Id);
    cursor = page->NextCursor;
    if (pages == 5) {
      EXPECT_TRUE(cursor.has_value() && !cursor->empty()) << "500 read, 100 left";
    }
  } while (cursor && !cursor->empty() && pages < 10);
  EXPECT_EQ(pages, 6);
  // Six pages of at most 100 can give 600 distinct ids only if each page is full and no issue
  // appears twice, so this also rules out overlaps and gaps between pages.
  EXPECT_EQ(ids.size(), 600u);

  // A cursor that can't be read is refused; it does not quietly start again from the first page,
  // which would make a paging client loop.
  auto bad = feedPage(client, std::string("not-a-cursor"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(base::is<quillard::InvalidIssueProblem>(bad.error()));
  quillard::FeedListIssuesInput other = quillard::NewFeedListIssuesInput();
  other.FeedID = "someone-elses";
  auto missing = client.Feed.ListIssues(ctx(), other);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::is<quillard::FeedNotFoundProblem>(missing.error()));
}

// The missing activation concerns the issue service alone. The machine list for the same account
// still succeeds, so a client can't take the feed's refusal as a refusal of the whole account.
TEST_F(SimTest, NotActivatedAccountRefusesTheFeedButListsMachines) {
  reset("not-activated");
  auto client = issues();
  auto page = feedPage(client, std::nullopt);
  ASSERT_FALSE(page.has_value());
  EXPECT_TRUE(base::is<quillard::ServiceNotActivatedProblem>(page.error())) << page.error().message();
  EXPECT_TRUE(machines().Machine.List(ctx(), marlet::NewMachineListInput()).has_value());
}

TEST_F(SimTest, InjectedFaultsReachTheClientAsTheirErrors) {
  struct Case {
    std::string name;
    nlohmann::json fault;
    // Returns void so that the checks can use ASSERT. A failed ASSERT leaves only the lambda, and
    // the loop then goes on with the rest of that case.
    std::function<void(const base::Result<marlet::MachineListOutput>&)> check;
  };
  const std::vector<Case> cases = {
      {"latency", {{"kind", "latency"}, {"latencyMs", 400}},
       [](const auto& out) { EXPECT_TRUE(out.has_value()); }},
      {"server error", {{"kind", "server-error"}, {"status", 502}},
       [](const auto& out) {
         ASSERT_FALSE(out.has_value());
         const auto* e = base::as<tc::UnexpectedClientResultError>(out.error());
         ASSERT_NE(e, nullptr) << out.error().message();
         EXPECT_TRUE(e->ContentType.starts_with("text/html"));
         EXPECT_TRUE(e->PartialBody.starts_with("<!DOCTYPE html>"));
       }},
      {"wrong content type", {{"kind", "wrong-content-type"}},
       [](const auto& out) {
         ASSERT_FALSE(out.has_value());
         const auto* e = base::as<tc::UnexpectedClientResultError>(out.error());
         ASSERT_NE(e, nullptr) << out.error().message();
         EXPECT_EQ(e->ContentType, "application/json");
         // The body is the proper machine list; the client refuses the answer for its content type
         // alone.
         EXPECT_TRUE(e->PartialBody.starts_with("{\"machines\""));
       }},
      {"reset", {{"kind", "reset"}},
       [](const auto& out) {
         ASSERT_FALSE(out.has_value());
         EXPECT_EQ(base::as<tc::UnexpectedClientResultError>(out.error()), nullptr);
         // Neither error type fits because no answer arrived that could be read: the failure has
         // to surface as a transport error, which callers handle differently from an answer of the
         // wrong form.
         EXPECT_EQ(base::as<tc::Error>(out.error()), nullptr) << out.error().message();
       }},
      {"throttle", {{"kind", "throttle"}, {"retryAfterMs", 1500}},
       [](const auto& out) {
         ASSERT_FALSE(out.has_value());
         const auto* e = base::as<plinth::ThrottledProblem>(out.error());
         ASSERT_NE(e, nullptr) << out.error().message();
         EXPECT_EQ(e->RetryAfterMs, 1500);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json fault = c.fault;
    fault["service"] = "marlet";
    fault["resource"] = "Machine";
    fault["operation"] = "List";
    // Limits the fault to one matching request. The Get that follows does not match the operation
    // and so must not use it up, which leaves it for the timed List.
    fault["times"] = 1;
    ASSERT_EQ(sim_->control("POST", "/_sim/faults", fault).first, 200);
    // Another operation is not affected.
    EXPECT_TRUE(get("m-web-01").Id == "m-web-01");
    // A fresh connection, so the call meets the fault itself: on a reused
    // one that drops before any answer the call fails as a closed connection.
    base::defaultHttpClient()->closeIdleConnections();
    const auto began = std::chrono::steady_clock::now();
    c.check(machines().Machine.List(ctx(), marlet::NewMachineListInput()));
    if (c.name == "latency") {
      EXPECT_GE(std::chrono::steady_clock::now() - began, milliseconds(400));
    }
    // Used up after one request.
    EXPECT_TRUE(machines().Machine.List(ctx(), marlet::NewMachineListInput()).has_value()) << c.name;
  }
  auto [status, requests] = sim_->control("GET", "/_sim/requests");
  std::set<std::string> seen;
  for (const auto& r : requests) {
    if (r.contains("fault")) seen.insert(r["fault"].get<std::string>());
  }
  // Comparing the exact set shows that each kind was logged under its own name and that no
  // unexpected fault was recorded.
  EXPECT_EQ(seen, (std::set<std::string>{"latency", "server-error", "wrong-content-type", "reset", "throttle"}));
}

// Faults that hold or slow the answer: the client's own deadline ends a
// held or endless call, a trickled one arrives whole but late, and clearing
// the faults lets the next call through.
TEST_F(SimTest, HeldSlowAndEndlessAnswers) {
  struct Case {
    std::string name;
    nlohmann::json fault;
    bool answers;              // the call succeeds despite the fault
    milliseconds atLeast;      // the call takes at least this long
  };
  const Case cases[] = {
      {"blackhole", {{"kind", "blackhole"}}, false, milliseconds(600)},
      {"endless", {{"kind", "endless"}}, false, milliseconds(0)},
      {"trickle", {{"kind", "trickle"}, {"intervalMs", 2}}, true, milliseconds(200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json fault = c.fault;
    fault["service"] = "marlet";
    fault["resource"] = "Machine";
    // No "times" is given, so the fault stays in force until the DELETE at the end of the round.
    // Without that step it would also hit the closing Get and the next case.
    fault["operation"] = "Get";
    ASSERT_EQ(sim_->control("POST", "/_sim/faults", fault).first, 200);
    // Another operation is not affected.
    EXPECT_TRUE(machines().Machine.List(ctx(), marlet::NewMachineListInput()).has_value());

    auto [callCtx, cancel] = base::Context::withTimeout(ctx(), milliseconds(600));
    marlet::MachineGetInput in = marlet::NewMachineGetInput();
    in.Id = "m-web-01";
    const auto began = std::chrono::steady_clock::now();
    // Only the cases meant to fail run under the 600 ms deadline. The trickled answer takes at
    // least 200 ms, a hundred intervals of 2 ms, and gets the context without a deadline so that
    // it can arrive whole.
    auto out = machines().Machine.Get(c.answers ? ctx() : callCtx, in);
    const auto took = std::chrono::steady_clock::now() - began;
    cancel();
    EXPECT_EQ(out.has_value(), c.answers) << (out ? std::string("answered") : out.error().message());
    // An endless body is cut by the client's size limit, not the deadline.
    if (c.name == "endless" && !out) {
      EXPECT_NE(out.error().message().find("MiB limit"), std::string::npos) << out.error().message();
    }
    EXPECT_GE(took, c.atLeast);
    if (c.answers && out) {
      EXPECT_EQ(out->Machine->Id, "m-web-01");
    }

    ASSERT_EQ(sim_->control("DELETE", "/_sim/faults").first, 200);
    EXPECT_TRUE(machines().Machine.Get(ctx(), in).has_value());
  }
  auto [status, requests] = sim_->control("GET", "/_sim/requests");
  std::set<std::string> seen;
  for (const auto& r : requests) {
    if (!r.contains("fault")) continue;
    seen.insert(r["fault"].get<std::string>());
    // A held request is logged at once, as dropped.
    if (r["fault"] == "blackhole") {
      // Status 0 marks a request that got no HTTP answer at all.
      EXPECT_EQ(r["status"], 0);
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{"blackhole", "endless", "trickle"}));
}

TEST_F(SimTest, NewFaultFieldsAreChecked) {
  struct Case {
    nlohmann::json fault;
    int status;
  };
  const Case cases[] = {
      {{{"kind", "trickle"}, {"intervalMs", 0}}, 400},
      {{{"kind", "trickle"}, {"intervalMs", 60001}}, 400},
      {{{"kind", "trickle"}, {"intervalMs", 50}}, 200},
      {{{"kind", "blackhole"}, {"times", 1}}, 200},
      {{{"kind", "endless"}}, 200},
  };
  // The interval is refused at 0 and at 60001 and accepted at 50. The fault is streamed into the
  // message so that a failure shows which row it was.
  for (const Case& c : cases) EXPECT_EQ(sim_->control("POST", "/_sim/faults", c.fault).first, c.status) << c.fault;
  auto [status, faults] = sim_->control("GET", "/_sim/faults");
  // Three of the five requests were accepted, and they are listed in the order they were posted,
  // so the trickle fault comes first. The two refused ones must leave nothing behind.
  ASSERT_EQ(faults.size(), 3u);
  EXPECT_EQ(faults[0]["intervalMs"], 50);
}

// The connection counters: one keep-alive client is one connection and one
// full handshake, however many requests it sends; a second client adds one.
TEST_F(SimTest, ConnectionCountersCountConnectionsPerServerName) {
  auto keepAlive = [] {
    auto client = std::make_unique<httplib::SSLClient>("localhost", sim_->port());
    client->set_ca_cert_path((sim_->data() / "ca.pem").c_str());
    client->enable_server_certificate_verification(true);
    client->set_keep_alive(true);
    return client;
  };
  auto first = keepAlive();
  ASSERT_TRUE(first->Delete("/_sim/connections"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(first->Get("/_sim/clock"));
  // Reads the counters over the first client's own connection, so that reading adds none. A failed
  // request gives a null value and a body that can't be parsed a discarded one; neither equals an
  // object, so the comparisons below fail on them.
  auto counted = [&first] {
    auto res = first->Get("/_sim/connections");
    return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
  };
  // The DELETE came over this connection after its handshake: nothing counted yet.
  EXPECT_EQ(counted(), nlohmann::json::object());
  auto second = keepAlive();
  ASSERT_TRUE(second->Get("/_sim/clock"));
  const nlohmann::json all = counted();
  ASSERT_TRUE(all.contains("localhost")) << all;
  const nlohmann::json localhost = all["localhost"];
  // This one is the second client's. The first client's connection was opened before the counters
  // were cleared and is not counted again for its later requests.
  EXPECT_EQ(localhost["connections"], 1);
  // A connection starts with either a full or a resumed handshake, so the two add up to the number
  // of connections, whichever the client used.
  EXPECT_EQ(localhost["handshakes"].get<int>() + localhost["resumed"].get<int>(), 1);

  // Signed calls count under their service's host name (pooled connections
  // of earlier tests closed first).
  base::defaultHttpClient()->closeIdleConnections();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(machines().Machine.List(ctx(), marlet::NewMachineListInput()));
  const nlohmann::json afterCalls = counted();
  ASSERT_TRUE(afterCalls.contains("marlet.us-east-2.localhost")) << afterCalls;
  const nlohmann::json marletHost = afterCalls["marlet.us-east-2.localhost"];
  // How many connections the client's pool opens for two calls is not fixed here, so only a lower
  // bound is checked. The sum on the next line must hold for any number.
  EXPECT_GE(marletHost["connections"].get<int>(), 1);
  EXPECT_EQ(marletHost["handshakes"].get<int>() + marletHost["resumed"].get<int>(), marletHost["connections"]);
}

TEST_F(SimTest, WrongOrUnknownKeysAreRefusedWithAccessDenied) {
  std::string keyId;
  {
    std::ifstream in(sim_->data() / "credentials.yml");
    std::string line;
    while (std::getline(in, line) && keyId.empty()) {
      if (auto at = line.find("accessKeyID: \""); at != std::string::npos) {
        // The searched text is 14 characters long, so the key starts at at + 14. Subtracting 15
        // from the rest also drops the closing quote: with at = 4 and a line of 30 characters, the
        // key is the 11 characters from 18 to 28.
        keyId = line.substr(at + 14, line.size() - at - 15);
      }
    }
  }
  ASSERT_FALSE(keyId.empty());
  struct Case {
    std::string name, keyId, verdict;
  };
  for (const Case& c : {Case{"wrong secret", keyId, "bad-signature"}, Case{"unknown key", "FHSIMNOSUCHKEY", "unknown-key"}}) {
    SCOPED_TRACE(c.name);
    ::setenv("FERNHOLLOW_ACCESS_KEY_ID", c.keyId.c_str(), 1);
    ::setenv("FERNHOLLOW_SECRET_ACCESS_KEY", "not-the-secret", 1);
    // The client is built and used while the variables are set. They are removed before the first
    // ASSERT, since a failed one returns from the test and would leave the bad keys to later
    // tests.
    auto out = machines().Machine.List(ctx(), marlet::NewMachineListInput());
    ::unsetenv("FERNHOLLOW_ACCESS_KEY_ID");
    ::unsetenv("FERNHOLLOW_SECRET_ACCESS_KEY");
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(base::is<plinth::AccessDeniedProblem>(out.error())) << out.error().message();
    auto [status, requests] = sim_->control("GET", "/_sim/requests");
    ASSERT_FALSE(requests.empty());
    // The caller gets the same problem in both cases and can't tell a wrong secret from an unknown
    // key; only the simulator's request log keeps the difference.
    EXPECT_EQ(requests.back()["verdict"], c.verdict);
    EXPECT_EQ(requests.back()["status"], 403);
  }
}

// The answer is a structured error with a code and the operation's name, so a test that strays
// onto such an operation fails with a clear reason. It applies per operation: Feed.List is refused
// although Feed.ListIssues works.
TEST_F(SimTest, OperationsThatAreNotSimulatedAnswerTheErrRecord) {
  marlet::MachineDeregisterInput in = marlet::NewMachineDeregisterInput();
  in.Id = "m-web-01";
  auto out = machines().Machine.Deregister(ctx(), in);
  ASSERT_FALSE(out.has_value());
  const auto* e = base::as<tc::Error>(out.error());
  ASSERT_NE(e, nullptr) << out.error().message();
  EXPECT_EQ(e->ErrorCode, "NOT_IMPLEMENTED");
  EXPECT_EQ(e->Operation, "Deregister");
  auto feeds = issues().Feed.List(ctx(), quillard::NewFeedListInput());
  ASSERT_FALSE(feeds.has_value());
  EXPECT_TRUE(base::is<tc::Error>(feeds.error())) << feeds.error().message();
}

TEST_F(SimTest, TwoHundredConcurrentSignedListsOverEightConnections) {
  constexpr int kThreads = 8, kEach = 25;
  std::atomic<int> ok{0};
  // One slot per thread: each thread writes only its own element, so no lock is needed. Only the
  // first failure of a thread is kept.
  std::vector<std::string> failures(kThreads);
  const auto began = std::chrono::steady_clock::now();
  {
    // The jthreads join when the vector goes out of scope at the end of this block. The elapsed
    // time, the failures and the counter are therefore read after all the calls have finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        marlet::Client client = machines();
        for (int i = 0; i < kEach; ++i) {
          auto out = client.Machine.List(ctx(), marlet::NewMachineListInput());
          if (out && out->Machines.size() == 10) {
            ++ok;
          } else if (failures[t].empty()) {
            failures[t] = out ? "wrong machine count" : out.error().message();
          }
        }
      });
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  for (const std::string& f : failures) EXPECT_TRUE(f.empty()) << f;
  EXPECT_EQ(ok.load(), kThreads * kEach);
  // The throughput is printed for information and not checked, so a slow machine does not fail the
  // test.
  std::printf("[ throughput ] %d signed Machine/List calls from %d threads in %.2f s: %.0f requests/s\n",
              kThreads * kEach, kThreads, seconds, kThreads * kEach / seconds);
}

TEST_F(SimTest, DownloadAreaServesTheReleaseFolder) {
  // The folder is filled while the simulator is already running, so the files have to be found at
  // request time and not from a list made at startup.
  const auto root = sim_->data() / "downloads";
  std::filesystem::create_directories(root / "latest");
  std::filesystem::create_directories(root / "0.0.5" / "linux" / "amd64");
  std::ofstream(root / "latest" / "VERSION") << "0.0.5\n";
  std::ofstream(root / "0.0.5" / "linux" / "amd64" / "Fernhollow-linux.zip.sig") << "c2lnbmF0dXJl\n";
  httplib::SSLClient client("localhost", sim_->port());
  client.set_ca_cert_path((sim_->data() / "ca.pem").c_str());
  client.enable_server_certificate_verification(true);
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // Besides the two files served, the cases cover a missing file, a path that climbs out of the
  // area and a bare folder. The credentials file lies right beside the downloads folder, so the
  // climbing path would reach it if it were followed.
  for (const Case& c : {Case{"/desktop/latest/VERSION", 200, "0.0.5\n"},
                        Case{"/desktop/0.0.5/linux/amd64/Fernhollow-linux.zip.sig", 200, "c2lnbmF0dXJl\n"},
                        Case{"/desktop/0.0.5/linux/amd64/Fernhollow-linux.zip", 404, ""},
                        Case{"/desktop/../credentials.yml", 404, ""}, Case{"/desktop/latest/", 404, ""}}) {
    SCOPED_TRACE(c.path);
    auto res = client.Get(c.path.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(res->body, c.body);
    }
  }
}

TEST_F(SimTest, NeitherTheLogNorTheStateCarriesKeysOrSecrets) {
  ASSERT_TRUE(machines().Machine.List(ctx(), marlet::NewMachineListInput()).has_value());
  ASSERT_TRUE(machines("ljnyc", "work").Machine.List(ctx(), marlet::NewMachineListInput()).has_value());
  const std::string credentials = slurp(sim_->data() / "credentials.yml");
  std::vector<std::string> secrets;
  for (const std::string key : {"accessKeyID: \"", "secretAccessKey: \""}) {
    // Takes the text between the key's opening quote and the next quote, then searches on from
    // just behind the last match, so that every profile's entry is collected.
    for (auto at = credentials.find(key); at != std::string::npos; at = credentials.find(key, at + 1)) {
      const auto begin = at + key.size();
      secrets.push_back(credentials.substr(begin, credentials.find('"', begin) - begin));
    }
  }
  // Two profiles with a key id and a secret each. Without this check an unread or differently
  // written file would give an empty list, and the search below would pass without testing
  // anything.
  ASSERT_EQ(secrets.size(), 4u);
  auto [status, state] = sim_->control("GET", "/_sim/state");
  ASSERT_EQ(status, 200);
  const std::string log = sim_->log(), stateText = state.dump();
  // Shows that the calls of both profiles really were logged, so the absence of keys below is not
  // just an empty log.
  EXPECT_NE(log.find("profile=default verdict=ok"), std::string::npos) << log;
  EXPECT_NE(log.find("profile=work verdict=ok"), std::string::npos);
  for (const std::string& s : secrets) {
    EXPECT_EQ(log.find(s), std::string::npos);
    EXPECT_EQ(stateText.find(s), std::string::npos);
  }
  EXPECT_EQ(log.find("FHL1-HMAC-SHA256"), std::string::npos);
  EXPECT_EQ(stateText.find("FHL1-HMAC-SHA256"), std::string::npos);
}

TEST(SimProcessTest, PublishesASignedReleaseGivenAKeyAndAnArchive) {
  // The process id keeps test runs going on at the same time out of each other's folder. Anything
  // left from an earlier run with the same id is removed first.
  const auto dir = std::filesystem::temp_directory_path() / ("fh-sim-release-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(release::generateKeyPair(dir / "keys"));
  // A release carries the program and its window program; both are served as packed.
  desktop::updates::testing::writeZip(dir / "app.zip",
                                      {{.path = "VERSION", .content = "0.0.7\n"},
                                       {.path = "fernhollow", .content = "program", .mode = 0755},
                                       {.path = "fernhollow-window", .content = "window", .mode = 0755}});
  std::string archive;
  {
    // Opened in binary mode so that the bytes match the served archive exactly; they are compared
    // below and then hashed for the signature check.
    std::ifstream in(dir / "app.zip", std::ios::binary);
    archive.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The version is passed with a leading "v", but the download paths and the VERSION file carry it
  // without: v0.0.7 is published as 0.0.7.
  SimProcess sim(PLATFORM_SIM, "demo",
                 {"--release-key", (dir / "keys" / release::kPrivateKeyFile).string(), "--release-archive",
                  (dir / "app.zip").string(), "--release-version", "v0.0.7"});
  httplib::SSLClient client("localhost", sim.port());
  client.set_ca_cert_path((sim.data() / "ca.pem").c_str());
  client.enable_server_certificate_verification(true);
  auto version = client.Get("/desktop/latest/VERSION");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->body, "0.0.7\n");
  auto zip = client.Get("/desktop/0.0.7/linux/amd64/Fernhollow-linux.zip");
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->body, archive);
  auto sig = client.Get("/desktop/0.0.7/linux/amd64/Fernhollow-linux.zip.sig");
  ASSERT_TRUE(sig);

  // The signature verifies against the public key: Ed25519 over SHA-256.
  unsigned char digest[32];
  // The signature covers the 32-byte digest and not the archive itself, so the digest is computed
  // first and handed to the verification as its message.
  EVP_Digest(archive.data(), archive.size(), digest, nullptr, EVP_sha256(), nullptr);
  std::string text = sig->body;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  unsigned char raw[96];
  // EVP_DecodeBlock turns each 4 characters into 3 bytes and counts padding as zero bytes. A
  // 64-byte signature is 88 characters, giving 88 / 4 * 3 = 66, which fits into the buffer of 96.
  const int n = EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  ASSERT_EQ(n, 66);  // 64 bytes and two padding bytes
  FILE* pub = std::fopen((dir / "keys" / release::kPublicKeyFile).c_str(), "r");
  ASSERT_NE(pub, nullptr);
  EVP_PKEY* key = PEM_read_PUBKEY(pub, nullptr, nullptr, nullptr);
  std::fclose(pub);
  ASSERT_NE(key, nullptr);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // The digest type is null because Ed25519 does its own hashing and takes no separate one;
  // OpenSSL refuses the setup otherwise.
  ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key), 1);
  // Passes 64 bytes and not n, leaving out the two padding bytes. Only a return value of 1 means a
  // valid signature.
  EXPECT_EQ(EVP_DigestVerify(md, raw, 64, digest, sizeof digest), 1);
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  EXPECT_EQ(sim.stop(SIGTERM), 0);
  std::filesystem::remove_all(dir);
}

TEST(SimProcessTest, StopsPromptlyWhileAFaultHoldsAConnection) {
  SimProcess sim(PLATFORM_SIM, "demo");
  ASSERT_EQ(sim.control("POST", "/_sim/faults", {{"kind", "blackhole"}}).first, 200);
  std::atomic<bool> ended = false;
  // Done before the thread starts, because changing the environment while another thread reads it
  // is not thread-safe.
  sim.exportEnvironment();
  std::thread held([&] {
    auto client = marlet::NewClient({plinth::configurator::WithRegion("us-east-2")});
    if (client) (void)client->Machine.List(ctx(), marlet::NewMachineListInput());
    ended = true;
  });
  // The request is logged when the hold begins.
  for (int i = 0; i < 200 && sim.control("GET", "/_sim/requests").second.empty(); ++i) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(sim.stop(SIGTERM), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  // The call in the thread has no deadline of its own, so the join returns only once the
  // simulator's end has broken the held connection.
  held.join();
  EXPECT_TRUE(ended);
}

// Starts a new simulator for each signal, since the process is gone after the first. The exit code
// 0 shows that the signal was handled and led to an orderly end instead of killing the process.
TEST(SimProcessTest, StopSignalsEndTheSimulatorCleanly) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    SimProcess sim(PLATFORM_SIM, "empty");
    // The line is compared whole, with the port actually in use, because whoever starts the
    // simulator can wait for it. The files checked next must already exist by then.
    EXPECT_EQ(sim.readyLine(), "platform-sim ready: api domain localhost:" + std::to_string(sim.port()) + "\n");
    for (const char* file : {"ca.pem", "credentials.yml", "settings.yml"}) {
      EXPECT_TRUE(std::filesystem::exists(sim.data() / file)) << file;
    }
    // The file holds keys, so its owner alone may read and write it, mode 0600. The mask leaves
    // out the set-id and sticky bits and compares the nine permission bits exactly.
    EXPECT_EQ(std::filesystem::status(sim.data() / "credentials.yml").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(sim.stop(signal), 0);
  }
}

}  // namespace
}  // namespace platformsim
