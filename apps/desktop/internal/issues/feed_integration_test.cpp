// The poller and the watcher against the platform simulator.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "apps/desktop/internal/issues/poller.h"
#include "apps/desktop/internal/issues/service.h"
#include "apps/desktop/internal/issues/watcher.h"
#include "pkg/base/log.h"
#include "tools/platform-sim/testing/sim_suite.h"

namespace desktop::issues {
namespace {

// One never-ending context is shared by the tests that do not need to stop a read themselves.
const base::Context& ctx() {
  static const base::Context c = base::Context::background();
  return c;
}

// Joins the real client cache and poller to the simulator. cache_ is declared before poller_
// because the poller keeps a reference to it, and members are destroyed in reverse order.
class FeedSimTest : public platformsim::testing::SimSuite {
 protected:
  ClientCache cache_{[] { return profileclient::Identity{"us-east-2", "default"}; }, &newProfileFeed};
  Poller poller_{cache_};
  base::ScopedLogCapture log_;
};


TEST_F(FeedSimTest, ReadsSixHundredIssuesAsFiveHundredInFiveCalls) {
  reset("large");
  // Empties the simulator's request list so that the count below covers this read alone.
  sim_->control("DELETE", "/_sim/requests");
  auto issues = poller_.Open(ctx());
  ASSERT_TRUE(issues.has_value()) << issues.error().message();
  EXPECT_EQ(issues->size(), 500u);
  auto [status, requests] = sim_->control("GET", "/_sim/requests");
  int calls = 0;
  for (const auto& r : requests) {
    if (r["operation"] == "ListIssues") ++calls;
  }
  // Pages of 100 reach 500 issues after five calls, and readFeed stops there even though the feed
  // still holds another 100.
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(poller_.LastError(), "");
}

TEST_F(FeedSimTest, ANotActivatedAccountClassifiesAsNotActivated) {
  reset("not-activated");
  auto issues = poller_.Open(ctx());
  ASSERT_FALSE(issues.has_value());
  EXPECT_EQ(Classify(issues.error()).Kind, "notActivated");
  // The poller records the same text that it returns, so the diagnostics and the caller agree.
  EXPECT_EQ(poller_.LastError(), issues.error().message());
}

TEST_F(FeedSimTest, AWatcherRunAnnouncesAnOccurrenceRaisedAfterItsFirstRead) {
  reset("demo");
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Issue> announced;
  // The 50 ms period lets the second read follow quickly, where the default would take 45 s.
  Watcher watcher([this](const base::Context& c) { return poller_.Open(c); },
                  [&](const Issue& issue) {
                    std::lock_guard lock(mu);
                    announced.push_back(issue);
                    cv.notify_all();
                  },
                  std::chrono::milliseconds(50));
  auto [runCtx, cancel] = base::Context::withCancel(base::Context::background());
  std::thread run([&watcher, runCtx = runCtx] { watcher.Run(runCtx); });

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The first successful read only sets the baseline. The clock may move on only after it has
  // finished, or the new occurrence would join the baseline and never be announced.
  while (!watcher.Snapshot().Polled && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Snapshot first = watcher.Snapshot();
  ASSERT_TRUE(first.Polled);
  ASSERT_FALSE(first.Failure) << first.Failure->Message;
  EXPECT_FALSE(first.Issues.empty());

  // Five minutes on, the stopping-soon warning of m-build-02 occurs again.
  advance(300);
  {
    std::unique_lock lock(mu);
    // The predicate covers an announcement made before this wait begins. The deadline is the one
    // already used above, so both waits together take about 10 s at most.
    cv.wait_until(lock, deadline, [&] { return !announced.empty(); });
  }
  cancel();
  run.join();

  std::lock_guard lock(mu);
  // Several reads may have seen occurrence 2 by now, but only the first of them announces it.
  // After the join no callback can add another.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].ID, "iss-m-build-02-stopping-soon");
  EXPECT_EQ(announced[0].Occurrence, 2);
  EXPECT_EQ(announced[0].MachineID, "m-build-02");
  EXPECT_TRUE(announced[0].CanHold);
}

}  // namespace
}  // namespace desktop::issues
