// The fleet session against the platform simulator's demo account, signed
// with the keys the simulator wrote.
#include <gtest/gtest.h>

#include <map>

#include "apps/desktop/internal/fleet/service.h"
#include "apps/desktop/internal/fleet/session.h"
#include "pkg/base/log.h"
#include "pkg/base/testing/resident_memory.h"
#include "pkg/base/testing/scoped_env.h"
#include "tools/platform-sim/testing/sim_suite.h"

namespace desktop::fleet {
namespace {

// One background context serves every call; the function-local static is built on first use.
const base::Context& ctx() {
  static const base::Context c = base::Context::background();
  return c;
}

class FleetSimTest : public platformsim::testing::SimSuite {
 protected:
  void SetUp() override { reset("demo"); }

  // Lists through the session under test, so each call sends a request, adds a log line and
  // updates the failure record. The error text is streamed only when the check fails, so error()
  // is not called on a successful result.
  std::map<std::string, Machine> list() {
    auto machines = session_.Machines(ctx());
    EXPECT_TRUE(machines.has_value()) << machines.error().message();
    std::map<std::string, Machine> byId;
    if (machines) {
      // An id listed twice would keep only its last record, so size checks on this map count
      // distinct ids.
      for (const Machine& m : *machines) byId[m.ID] = m;
    }
    return byId;
  }

  void fault(nlohmann::json fault) {
    fault["service"] = "marlet";
    fault["resource"] = "Machine";
    fault["operation"] = "List";
    // A fatal assertion needs a function returning void, and it leaves only this helper: the
    // calling test goes on after a failure here.
    ASSERT_EQ(sim_->control("POST", "/_sim/faults", fault).first, 200);
  }

  // Order matters here: cache_ reads identity_ through the captured this, and session_ refers to
  // cache_, so each member is built after what it uses and destroyed before it. The lambda reads
  // identity_ when it is called, which lets a test change the identity before its first request.
  profileclient::Identity identity_{"us-east-2", "default"};
  ClientCache cache_{[this] { return identity_; }, &newProfileService};
  Session session_{cache_};
  base::ScopedLogCapture log_;
};


TEST_F(FleetSimTest, ListsTheDemoMachinesWithTheirStates) {
  auto machines = list();
  const std::map<std::string, std::string> want{
      {"m-web-01", "running"},      {"m-build-02", "running"},   {"m-db-03", "stopped"},
      {"m-gpu-04", "starting"},     {"m-etl-05", "stopping"},    {"m-agent-06", "disconnected"},
      {"m-legacy-07", "gone"},      {"m-flaky-08", "stopped"},   {"m-analytics-09", "running"},
      {"m-kiosk-10", "running"},
  };
  std::map<std::string, std::string> got;
  for (const auto& [id, m] : machines) got[id] = m.State;
  EXPECT_EQ(got, want);
  EXPECT_EQ(machines["m-legacy-07"].Label, "no longer exists");
  EXPECT_TRUE(machines["m-analytics-09"].Held);
  EXPECT_FALSE(machines["m-flaky-08"].PowerFailure.empty());
  EXPECT_TRUE(machines["m-build-02"].AutoStopAt.has_value());
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"fleet: listed 10 machines"});
  // The last flag is false after an accepted call; the refused signature test below expects it
  // true.
  EXPECT_EQ(session_.LastAttempt(), (profileclient::Attempt{identity_, true, false}));
}

TEST_F(FleetSimTest, PowerAndHoldCallsReachTheServiceAndTheNextListShowsThem) {
  auto held = session_.Hold(ctx(), "m-web-01", 60);
  ASSERT_TRUE(held.has_value()) << held.error().message();
  ASSERT_TRUE(held->has_value());
  EXPECT_EQ((*held)->Until - (*held)->PlacedAt, std::chrono::minutes(60));
  EXPECT_TRUE(list()["m-web-01"].Held);

  ASSERT_TRUE(session_.ReleaseHold(ctx(), "m-web-01").has_value());
  // Must stay a copy: list() returns a temporary map, and a reference into it would dangle after
  // this statement.
  auto released = list()["m-web-01"];
  EXPECT_FALSE(released.Held);
  EXPECT_FALSE(released.HeldUntil.has_value());

  auto stopped = session_.Stop(ctx(), "m-web-01");
  ASSERT_TRUE(stopped.has_value()) << stopped.error().message();
  // Start and Stop answer the raw cloud power state, while the list shows the derived one: m-db-03
  // answers "pending" here and is then listed as "starting".
  EXPECT_EQ(*stopped, "stopping");
  auto started = session_.Start(ctx(), "m-db-03");
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_EQ(*started, "pending");
  auto machines = list();
  EXPECT_EQ(machines["m-web-01"].State, "stopping");
  EXPECT_EQ(machines["m-db-03"].State, "starting");

  // Until the simulator is advanced both machines stay in transition; afterwards "stopping" has
  // become "stopped" and "starting" has become "running".
  advance(5);
  machines = list();
  EXPECT_EQ(machines["m-web-01"].State, "stopped");
  EXPECT_EQ(machines["m-db-03"].State, "running");

  auto missing = session_.Start(ctx(), "m-nope");
  ASSERT_FALSE(missing.has_value());
  // The failed Start leaves no trace: the record still reflects the last list, which succeeded.
  EXPECT_EQ(session_.LastFailure(), ListFailure{});
}

TEST_F(FleetSimTest, ARefusedSignatureIsReportedByLastAttempt) {
  // Set before the first request, while this test has not yet had a client built with the
  // simulator's keys.
  base::testing::ScopedEnv keyId("FERNHOLLOW_ACCESS_KEY_ID", "FHSIMNOSUCHKEY");
  base::testing::ScopedEnv secret("FERNHOLLOW_SECRET_ACCESS_KEY", "not-the-secret");
  auto machines = session_.Machines(ctx());
  ASSERT_FALSE(machines.has_value());
  EXPECT_EQ(session_.LastAttempt(), (profileclient::Attempt{identity_, true, true}));
  EXPECT_EQ(session_.LastFailure().Message, machines.error().message());
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"fleet: list failed: " + machines.error().message()});
}

TEST_F(FleetSimTest, AnEmptyProfileSignsAsDefault) {
  // With an empty identity profile this variable is the next choice, so a value left in the
  // environment would win over "default".
  base::testing::ScopedEnv profile("FERNHOLLOW_PROFILE", std::nullopt);
  identity_.Profile = "";
  // Clears the recorded requests so that the single one counted below is this test's list.
  sim_->control("DELETE", "/_sim/requests");
  ASSERT_EQ(list().size(), 10u);
  auto [status, requests] = sim_->control("GET", "/_sim/requests");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["profile"], "default");
  EXPECT_EQ(requests[0]["verdict"], "ok");
}

}  // namespace
}  // namespace desktop::fleet

namespace desktop::fleet {
namespace {

// The call limits of this test program are shortened through
// FERNHOLLOW_TEST_CALL_LIMITS (see CMakeLists.txt): a stall of 1 s, 3 s in all.
TEST_F(FleetSimTest, AServerThatNeverAnswersFailsTheListWithinTheLimit) {
  // No "times" is given, so the fault is deleted below before a list is expected to succeed.
  fault({{"kind", "blackhole"}});
  const auto began = std::chrono::steady_clock::now();
  auto machines = session_.Machines(ctx());
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(machines.has_value());
  EXPECT_NE(machines.error().message().find("no response within 1 s"), std::string::npos)
      << machines.error().message();
  // Far above the 3 s total, which leaves room for a slow test machine yet still catches a much
  // longer limit.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(session_.LastFailure().Message, machines.error().message());

  ASSERT_EQ(sim_->control("DELETE", "/_sim/faults").first, 200);
  // The same session and cache must recover once the server answers again, with no rebuilding by
  // the caller.
  EXPECT_EQ(list().size(), 10u);
  EXPECT_EQ(log_.lines().front(), "fleet: list failed: " + machines.error().message());
  EXPECT_EQ(log_.lines().back(), "fleet: listed 10 machines");
}

TEST_F(FleetSimTest, AnEndlessBodyFailsWithTheSizeLimitInBoundedMemory) {
  // Limited to one request, so the closing list gets a normal answer without the fault being
  // deleted.
  fault({{"kind", "endless"}, {"times", 1}});
  const long before = base::testing::residentKiB();
  // A reading of zero would make the growth measured below meaningless.
  ASSERT_GT(before, 0) << "the resident size is read";
  auto machines = session_.Machines(ctx());
  const long after = base::testing::residentKiB();
  ASSERT_FALSE(machines.has_value());
  EXPECT_NE(machines.error().message().find("16 MiB"), std::string::npos) << machines.error().message();
  // The body is cut at the limit: the process never holds much more of it.
  EXPECT_LT(after - before, 64 * 1024) << "KiB grown: " << after - before;
  EXPECT_EQ(list().size(), 10u);
}

// A region is put into the host name: one that is not a region name must
// not reach any host, the simulator's included.
TEST_F(FleetSimTest, ARegionThatIsNotARegionNameSendsNoRequest) {
  ASSERT_EQ(sim_->control("DELETE", "/_sim/connections").first, 200);
  // The third field names where the region came from, and the error is expected to quote it beside
  // the region. The # is the telling character: it ends the host part of a URL.
  identity_ = {"x.attacker.localhost#", "default", "FERNHOLLOW_REGION"};
  auto machines = session_.Machines(ctx());
  ASSERT_FALSE(machines.has_value());
  EXPECT_NE(machines.error().message().find(
                R"(region "x.attacker.localhost#" from FERNHOLLOW_REGION is not a valid region)"),
            std::string::npos)
      << machines.error().message();
  // Checked apart from the connections below: a request could be absent here although a connection
  // had been opened.
  EXPECT_EQ(sim_->control("GET", "/_sim/requests").second, nlohmann::json::array());
  // Only the control calls of this test reached the simulator, all to "localhost".
  const nlohmann::json connections = sim_->control("GET", "/_sim/connections").second;
  for (const auto& [host, counts] : connections.items()) EXPECT_EQ(host, "localhost");
}

}  // namespace
}  // namespace desktop::fleet
