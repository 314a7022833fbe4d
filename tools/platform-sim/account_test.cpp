// The account model on a manual clock: events replayed in order when the
// clock jumps, hold clamping, and the feed's paging rules.
#include "tools/platform-sim/account.h"

#include <gtest/gtest.h>

#include "tools/platform-sim/reply.h"
#include "tools/platform-sim/scenarios.h"

namespace platformsim {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Each test gets its own manual clock and a demo account loaded at that clock's reading. clock_
// must stay declared before account_: members are built in declaration order, and account_ keeps a
// reference to the clock.
class AccountTest : public ::testing::Test {
 protected:
  AccountTest() : clock_(SimClock::Mode::Manual), account_(clock_) {
    account_.load(*makeScenario("demo", clock_.now()));
  }
  // Gives -1 when the issue is absent, so a missing issue can't be mistaken for one with a zero
  // count.
  int occurrences(const std::string& id) {
    auto issue = account_.getIssue("us-east-2", id);
    return issue ? issue->OccurrenceCount : -1;
  }
  SimClock clock_;
  Account account_;
};

TEST_F(AccountTest, AJumpOfTheClockReplaysWarningsAndTheAutoStopInOrder) {
  // Auto-stop of build-runner is due 8 minutes in; warnings come every five
  // minutes from ten minutes before it: the first at load, one more at +3.
  clock_.advance(hours(2));
  // Counting back from the stop at +8, warnings fall at -2, +3 and +8. The first is raised at
  // load, and the one that would meet the stop itself is not counted, which leaves 2.
  EXPECT_EQ(occurrences("iss-m-build-02-stopping-soon"), 2);
  auto m = account_.get("us-east-2", "m-build-02");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->CloudPowerState.String(), "stopped");
  ASSERT_NE(m->LastPowerAttempt, nullptr);
  EXPECT_EQ(m->LastPowerAttempt->Action.String(), "stop");
  EXPECT_EQ(m->LastPowerAttempt->Outcome.String(), "succeeded");
  // The state carries the time of the event, not of the read: load time, plus 8 minutes to the
  // auto-stop, plus 3 seconds of stopping.
  EXPECT_EQ(m->CloudPowerStateAt, clock_.now() - hours(2) + minutes(8) + seconds(3));
  auto issue = account_.getIssue("us-east-2", "iss-m-build-02-stopping-soon");
  ASSERT_TRUE(issue.has_value());
  EXPECT_EQ(issue->State, "resolved");
  ASSERT_NE(issue->Resolved, nullptr);
  EXPECT_EQ(issue->Resolved->Attribution->By, "auto-stop");
}

TEST_F(AccountTest, HoldMinutesAreClampedToTheCap) {
  struct Case {
    std::int64_t asked, granted;
  };
  // The clock stands still and nothing is released between cases, so each later request also shows
  // that a machine with a hold accepts another.
  for (const Case& c : {Case{1, 1}, Case{239, 239}, Case{240, 240}, Case{241, 240}, Case{100000, 240}}) {
    SCOPED_TRACE(c.asked);
    auto hold = account_.holdIdle("us-east-2", "m-web-01", c.asked);
    ASSERT_TRUE(hold.has_value()) << hold.error().message();
    EXPECT_EQ(hold->Until - hold->PlacedAt, minutes(c.granted));
  }
}

TEST_F(AccountTest, FeedPagingRules) {
  struct Case {
    std::string name;
    std::optional<std::string> cursor;
    std::optional<std::int32_t> limit;
    bool ok;
    std::size_t count;
  };
  // The demo's us-east-2 feed holds four issues.
  const std::vector<Case> cases = {
      {"default limit", std::nullopt, std::nullopt, true, 4},
      {"limit two", std::nullopt, 2, true, 2},
      {"limit zero", std::nullopt, 0, false, 0},
      {"negative limit", std::nullopt, -1, false, 0},
      {"foreign cursor", std::string("abc"), 2, false, 0},
      {"cursor past the end", std::string("cur_ffff"), 2, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filtering by state must not reduce the count here, since the first case expects the full
    // feed.
    auto page = account_.listIssues("us-east-2", std::string("triggered"), c.cursor, c.limit);
    ASSERT_EQ(page.has_value(), c.ok);
    if (!page) {
      EXPECT_TRUE(base::is<ProblemError>(page.error()));
      // A refused page holds no value, so the count below must not be read.
      continue;
    }
    EXPECT_EQ(page->issues.size(), c.count);
  }
  auto first = account_.listIssues("us-east-2", std::nullopt, std::nullopt, 3);
  // Stops the test before an absent cursor is passed on, which would fetch the first page again.
  ASSERT_TRUE(first.has_value() && first->nextCursor);
  auto second = account_.listIssues("us-east-2", std::nullopt, first->nextCursor, 3);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->issues.size(), 1u);
  EXPECT_FALSE(second->nextCursor.has_value());
  // The cursor is exclusive: the last issue of one page must not open the next.
  EXPECT_NE(second->issues[0].Id, first->issues[2].Id);
}

}  // namespace
}  // namespace platformsim
