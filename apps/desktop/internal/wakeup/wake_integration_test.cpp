// Pooled connections against the platform simulator, observed through its
// connection counters: reads reuse one connection per host, and a resume
// signal on a private stand-in for the system bus drops them and reads the
// issue feed once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "apps/desktop/internal/fleet/service.h"
#include "apps/desktop/internal/fleet/session.h"
#include "apps/desktop/internal/issues/poller.h"
#include "apps/desktop/internal/issues/service.h"
#include "apps/desktop/internal/issues/watcher.h"
#include "apps/desktop/internal/wakeup/fake_system_bus.h"
#include "apps/desktop/internal/wakeup/monitor.h"
#include "pkg/base/http.h"
#include "pkg/base/log.h"
#include "tools/platform-sim/testing/sim_suite.h"

namespace desktop::wakeup {
namespace {

using namespace std::chrono_literals;

// Keys into the simulator's per-host counters: machine reads are checked against the first, feed
// reads against the second.
constexpr const char* kMachineHost = "marlet.us-east-2.localhost";
constexpr const char* kFeedHost = "quillard.us-east-2.localhost";

class WakeSimTest : public platformsim::testing::SimSuite {
 protected:
  void SetUp() override {
    // The default HTTP client is shared by the whole process, so its idle pool outlives a test.
    // Resetting the simulator alone would leave a warm connection, and the counts below would come
    // out too low.
    reset("demo");
    // Connections pooled by an earlier test would hide new ones.
    base::defaultHttpClient()->closeIdleConnections();
  }

  // {"connections", "handshakes", "resumed"} of one host.
  static nlohmann::json counted(const char* host) {
    // A host with no entry gives an empty object, so the callers' value(..., 0) reads 0 instead of
    // throwing.
    return sim_->control("GET", "/_sim/connections").second.value(host, nlohmann::json::object());
  }
  // Counts ListIssues in the simulator's own request log, so a read is seen here even if the
  // watcher's callback never counted it.
  static int feedReads() {
    int reads = 0;
    for (const auto& r : sim_->control("GET", "/_sim/requests").second) reads += r["operation"] == "ListIssues";
    return reads;
  }

  const std::function<profileclient::Identity()> identity_ = [] {
    return profileclient::Identity{"us-east-2", "default"};
  };
  base::ScopedLogCapture log_;
};

TEST_F(WakeSimTest, TenMachineReadsAndTenFeedReadsUseOneConnectionPerHost) {
  fleet::ClientCache fleetClients(identity_, &fleet::newProfileService);
  fleet::Session fleet(fleetClients);
  issues::ClientCache feedClients(identity_, &issues::newProfileFeed);
  issues::Poller feed(feedClients);
  // The reads run one after another, each finished before the next starts, so a single connection
  // per host is enough for all ten.
  for (int i = 0; i < 10; ++i) {
    auto machines = fleet.Machines(base::Context::background());
    ASSERT_TRUE(machines.has_value()) << machines.error().message();
    auto open = feed.Open(base::Context::background());
    ASSERT_TRUE(open.has_value()) << open.error().message();
  }
  for (const char* host : {kMachineHost, kFeedHost}) {
    SCOPED_TRACE(host);
    const nlohmann::json counts = counted(host);
    EXPECT_EQ(counts.value("connections", 0), 1) << counts;
    // The one connection may open with a full or a resumed handshake, as 1 + 0 or 0 + 1, so only
    // the sum is fixed.
    EXPECT_EQ(counts.value("handshakes", 0) + counts.value("resumed", 0), 1) << counts;
  }
}

TEST_F(WakeSimTest, AResumeDropsPooledConnectionsAndReadsTheFeedOnce) {
  testing::FakeSystemBus bus;
  ASSERT_TRUE(bus.ok()) << "no private bus at " << bus.address();
  ASSERT_TRUE(bus.own("org.freedesktop.login1"));

  issues::ClientCache feedClients(identity_, &issues::newProfileFeed);
  issues::Poller feed(feedClients);
  std::mutex mu;
  std::condition_variable changed;
  int reads = 0;
  // With an hour between ticks, a second read within the test can only come from Wake.
  issues::Watcher watcher(
      [&](const base::Context& ctx) {
        // The network read runs outside the lock and is counted after it returns, so
        // waitForReads(n) means n reads have finished.
        auto open = feed.Open(ctx);
        std::lock_guard lock(mu);
        ++reads;
        changed.notify_all();
        return open;
      },
      nullptr, std::chrono::hours(1));
  auto waitForReads = [&](int n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 10s, [&] { return reads >= n; });
  };
  // What the program does on a wake-up.
  Monitor monitor(
      [&watcher](const std::string&) {
        // The pool is emptied before the wake-up; the other way round, the new read could pick up
        // an old connection.
        base::defaultHttpClient()->closeIdleConnections();
        watcher.Wake();
      },
      0ms);
  monitor.Start();
  auto [ctx, stop] = base::Context::withCancel(base::Context::background());
  std::thread run([&, ctx = ctx] { watcher.Run(ctx); });

  ASSERT_TRUE(waitForReads(1));
  // Waits up to 500 × 10 ms, 5 seconds: a D-Bus signal sent before the monitor listens is not
  // delivered later.
  for (int i = 0; i < 500 && !monitor.Listening(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(monitor.Listening());
  EXPECT_EQ(counted(kFeedHost).value("connections", 0), 1);

  // In logind's PrepareForSleep signal, true announces the suspend and false the resume.
  bus.prepareForSleep(false);
  EXPECT_TRUE(waitForReads(2)) << "the resume did not read the feed";
  // The read after the resume came over a new connection.
  EXPECT_EQ(counted(kFeedHost).value("connections", 0), 2);
  // Gives a surplus read time to show up before the count is taken.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(feedReads(), 2);

  // The monitor stops first so that it cannot wake the watcher again; then the cancelled context
  // ends Run, and the join keeps the thread from outliving the locals it refers to.
  monitor.Stop();
  stop();
  run.join();
  std::lock_guard lock(mu);
  EXPECT_EQ(reads, 2);
}

}  // namespace
}  // namespace desktop::wakeup
