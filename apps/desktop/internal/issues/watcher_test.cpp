// Watcher scenarios with a scripted feed: each Tick reads the next scripted
// answer.
#include "apps/desktop/internal/issues/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "apps/desktop/internal/issues/session.h"
#include "pkg/base/log.h"
#include "pkg/base/testing/scoped_env.h"
#include "pkg/clients/quillard-sdk/types.h"

namespace desktop::issues {
namespace {

using Read = base::Result<std::vector<Issue>>;

// Fields not set here keep their defaults, so two calls with the same arguments give equal issues.
// The snapshot comparisons below rely on that.
Issue issue(const std::string& id, std::int32_t occurrence, bool acked = false) {
  Issue i;
  i.ID = id;
  i.Type = "disk-full";
  i.Title = "Disk almost full";
  i.Occurrence = occurrence;
  i.Acked = acked;
  return i;
}

Read failure(base::Error err) { return base::fail(std::move(err)); }

// Classify recognises the problem's type, not its wording, so the error has to carry a real
// ServiceNotActivatedProblem.
base::Error notActivated() {
  auto p = std::make_shared<quillard::ServiceNotActivatedProblem>();
  p->Message = "issues service is not activated";
  return base::Error(std::move(p));
}

// A watcher over a script of reads; records what it announces.
struct Scripted {
  std::deque<Read> script;
  std::vector<std::string> announced;  // "id#occurrence"
  // Taking the front of an empty deque is undefined, so each Tick needs a scripted read queued
  // first, which tick() does. Both callbacks capture this, so a Scripted must stay where it was
  // built.
  Watcher watcher{[this](const base::Context&) {
                    Read next = script.front();
                    script.pop_front();
                    return next;
                  },
                  [this](const Issue& i) { announced.push_back(i.ID + "#" + std::to_string(i.Occurrence)); }};
  base::ScopedLogCapture log;

  void tick(Read read) {
    script.push_back(std::move(read));
    watcher.Tick(base::Context::background());
  }
  // Empties the list as it returns it, so a later check sees only what was announced since.
  std::vector<std::string> takeAnnounced() { return std::exchange(announced, {}); }
};

TEST(WatcherTest, TheFirstReadAnnouncesNothing) {
  Scripted s;
  EXPECT_EQ(s.watcher.Snapshot(), Snapshot{});
  // Issue c already stands at occurrence 4, yet it is part of the baseline like the others: a high
  // count alone does not make an occurrence new.
  s.tick(std::vector<Issue>{issue("a", 1), issue("b", 1), issue("c", 4)});
  EXPECT_TRUE(s.announced.empty());
  Snapshot snap = s.watcher.Snapshot();
  EXPECT_EQ(snap.Issues.size(), 3u);
  EXPECT_TRUE(snap.Polled);
  EXPECT_FALSE(snap.Failure);
  // The status line is the only one logged, so no "announcing" line was written either.
  EXPECT_EQ(s.log.lines(), std::vector<std::string>{"issues: feed readable, 3 open"});
}

TEST(WatcherTest, ARisingOccurrenceIsAnnouncedOnce) {
  Scripted s;
  s.tick(std::vector<Issue>{issue("a", 1)});
  // The key holds the id and the occurrence, so a#2 differs from the a#1 seen before. The third
  // read brings a#2 again and finds it known.
  s.tick(std::vector<Issue>{issue("a", 2)});
  s.tick(std::vector<Issue>{issue("a", 2)});
  EXPECT_EQ(s.takeAnnounced(), std::vector<std::string>{"a#2"});
  // Three reads leave one status line because the open count stays at 1. The announcing line
  // bypasses logOnce, so it does not make the next status look changed.
  EXPECT_EQ(s.log.lines(), (std::vector<std::string>{"issues: feed readable, 1 open",
                                                     "issues: announcing a (disk-full, occurrence 2)"}));
}

TEST(WatcherTest, AcknowledgedIssuesAreShownButNeverAnnounced) {
  Scripted s;
  // An empty successful read still primes the watcher. The silence after the next read is
  // therefore due to the acknowledgement and not to a missing baseline.
  s.tick(std::vector<Issue>{});
  s.tick(std::vector<Issue>{issue("a", 1, true)});
  EXPECT_TRUE(s.announced.empty());
  EXPECT_EQ(s.watcher.Snapshot().Issues, std::vector<Issue>{issue("a", 1, true)});
  // Withdrawing the acknowledgement later does not announce the same occurrence.
  s.tick(std::vector<Issue>{issue("a", 1, false)});
  EXPECT_TRUE(s.announced.empty());
}

TEST(WatcherTest, AFirstFailureLeavesTheWatcherUnprimed) {
  Scripted s;
  s.tick(failure(notActivated()));
  Snapshot snap = s.watcher.Snapshot();
  EXPECT_TRUE(snap.Issues.empty());
  EXPECT_TRUE(snap.Polled);
  EXPECT_EQ(snap.Failure, (Failure{"notActivated", "issues service is not activated"}));

  // Tick returns on a failure before it reaches record, so primed_ is still false here and this
  // first success becomes the baseline. Only b#1 in the read after it counts as new.
  s.tick(std::vector<Issue>{issue("a", 1)});
  EXPECT_TRUE(s.announced.empty());
  s.tick(std::vector<Issue>{issue("a", 1), issue("b", 1)});
  EXPECT_EQ(s.takeAnnounced(), std::vector<std::string>{"b#1"});
}

TEST(WatcherTest, AFailureKeepsTheLastIssuesAndAddsTheFailure) {
  Scripted s;
  s.tick(std::vector<Issue>{issue("a", 1), issue("b", 1)});
  s.tick(failure(base::newError("connection reset")));
  Snapshot snap = s.watcher.Snapshot();
  // A failed read changes just the Failure and Polled fields of the snapshot, so the page can go
  // on showing the last known issues beside the error.
  EXPECT_EQ(snap.Issues, (std::vector<Issue>{issue("a", 1), issue("b", 1)}));
  EXPECT_EQ(snap.Failure, (Failure{"unknown", "connection reset"}));
  EXPECT_TRUE(snap.Polled);

  // The seen set survives the failure: nothing is announced again.
  s.tick(std::vector<Issue>{issue("a", 1), issue("b", 1)});
  EXPECT_TRUE(s.announced.empty());
  // A successful read replaces the whole snapshot, which clears the failure.
  EXPECT_FALSE(s.watcher.Snapshot().Failure);
}

// An occurrence raised while the feed could not be read is announced once
// the feed reads again: the failure neither unprimes the watcher nor loses
// what it had seen.
TEST(WatcherTest, AnOccurrenceRaisedDuringAFailureIsAnnouncedWhenTheFeedReadsAgain) {
  Scripted s;
  s.tick(std::vector<Issue>{issue("a", 1)});
  s.tick(failure(base::newError("connection reset")));
  EXPECT_TRUE(s.announced.empty());
  s.tick(std::vector<Issue>{issue("a", 1), issue("b", 1)});
  // The comparison is with the seen set from before the failure, which holds a#1 alone, so b#1 is
  // new.
  EXPECT_EQ(s.takeAnnounced(), std::vector<std::string>{"b#1"});
}

TEST(WatcherTest, StatusLinesAreLoggedOncePerChange) {
  Scripted s;
  for (int i = 0; i < 5; ++i) s.tick(std::vector<Issue>{issue("a", 1), issue("b", 1)});
  // The third issue is acknowledged, so the open count rises to 3 without an announcing line among
  // the expected ones.
  s.tick(std::vector<Issue>{issue("a", 1), issue("b", 1), issue("c", 1, true)});
  s.tick(failure(base::newError("timeout")));
  s.tick(failure(base::newError("timeout")));
  // The status line contains the error text, so a different error of the same kind counts as a
  // change, while the repeated "timeout" does not.
  s.tick(failure(base::newError("reset")));
  s.tick(std::vector<Issue>{issue("a", 1), issue("b", 1), issue("c", 1, true)});
  EXPECT_EQ(s.log.lines(), (std::vector<std::string>{
                               "issues: feed readable, 2 open",
                               "issues: feed readable, 3 open",
                               "issues: feed read failed (unknown): timeout",
                               "issues: feed read failed (unknown): reset",
                               "issues: feed readable, 3 open",
                           }));
}

TEST(WatcherTest, NewOccurrencesAreAnnouncedInFeedOrder) {
  Scripted s;
  s.tick(std::vector<Issue>{issue("a", 1)});
  // Keys are kept in a sorted set, where m comes before z, but announcements follow the list as
  // read. The known issue between them is passed over.
  s.tick(std::vector<Issue>{issue("z", 1), issue("a", 1), issue("m", 7)});
  EXPECT_EQ(s.takeAnnounced(), (std::vector<std::string>{"z#1", "m#7"}));
  EXPECT_EQ(s.log.lines(), (std::vector<std::string>{"issues: feed readable, 1 open", "issues: feed readable, 3 open",
                                                     "issues: announcing z (disk-full, occurrence 1)",
                                                     "issues: announcing m (disk-full, occurrence 7)"}));
}

TEST(WatcherTest, AnOccurrenceThatLeavesAndReturnsIsAnnouncedAgain) {
  Scripted s;
  s.tick(std::vector<Issue>{issue("a", 1)});
  // The seen set is replaced by each successful read and does not grow over time. This empty read
  // forgets a#1, so its return counts as new although the occurrence is still 1.
  s.tick(std::vector<Issue>{});
  s.tick(std::vector<Issue>{issue("a", 1)});
  EXPECT_EQ(s.takeAnnounced(), std::vector<std::string>{"a#1"});
}

TEST(WatcherTest, TheSnapshotShowsAnIssueBeforeItIsAnnounced) {
  std::vector<Read> reads{std::vector<Issue>{}, std::vector<Issue>{issue("a", 1)}};
  std::size_t next = 0;
  // The notifier needs the watcher it is being passed to, so it goes through a pointer that is set
  // after construction and before the first Tick.
  Watcher* self = nullptr;
  bool shownFirst = false;
  // The callback calls Snapshot on the thread that runs Tick. That takes the same non-recursive
  // mutex, so this test also depends on Tick having released it before notifying.
  Watcher watcher([&](const base::Context&) { return reads[next++]; },
                  [&](const Issue& i) { shownFirst = self->Snapshot().Issues == std::vector<Issue>{i}; });
  self = &watcher;
  base::ScopedLogCapture log;
  watcher.Tick(base::Context::background());
  watcher.Tick(base::Context::background());
  EXPECT_TRUE(shownFirst);
}

TEST(WatcherTest, RunReadsAtOnceThenOnEveryTickUntilTheContextEnds) {
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  std::atomic<int> reads = 0;
  Watcher watcher(
      [&, cancel = cancel](const base::Context&) -> Read {
        // Cancelling inside the third read lets that read finish. The wait after it checks the
        // context before the ticker's time, so even a tick that is already due cannot start a
        // fourth.
        if (++reads == 3) cancel();
        return std::vector<Issue>{};
      },
      nullptr, std::chrono::milliseconds(5));
  base::ScopedLogCapture log;
  std::thread run([&, ctx = ctx] { watcher.Run(ctx); });
  run.join();
  EXPECT_EQ(reads.load(), 3);
}

// With the default period the read's own limit is 40 s, so the quick end comes from the cancel,
// which reaches the read through its child context.
TEST(WatcherTest, EndingTheContextCancelsAReadInFlight) {
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  std::atomic<bool> reading = false;
  Watcher watcher(
      [&](const base::Context& c) -> Read {
        reading = true;
        c.wait();
        return base::fail(c.err());
      },
      nullptr);
  base::ScopedLogCapture log;
  std::thread run([&, ctx = ctx] { watcher.Run(ctx); });
  while (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  cancel();
  run.join();
  // The cancelled read is recorded like any other failure: Tick still stores and logs it before
  // Run returns.
  EXPECT_EQ(watcher.Snapshot().Failure, (Failure{"unknown", "context canceled"}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"issues: feed read failed (unknown): context canceled"});
}

// A feed that never answers (a blackholed server): each read ends by its
// own limit before the next tick is due, so the reads keep their rhythm.
TEST(WatcherTest, AReadThatNeverAnswersEndsBeforeTheNextTick) {
  using Clock = std::chrono::steady_clock;
  // Divides evenly by 9, so the limit is exactly 450 · 8 / 9 = 400 ms, leaving 50 ms between the
  // end of a read and the next tick.
  constexpr auto kPeriod = std::chrono::milliseconds(450);
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  std::mutex mu;
  std::vector<Clock::time_point> starts;
  std::vector<Clock::duration> allowed;  // each read's deadline, from its start
  std::vector<std::string> ends;         // why each read ended
  Watcher watcher(
      [&](const base::Context& c) -> Read {
        {
          std::lock_guard lock(mu);
          starts.push_back(Clock::now());
          // A read without a deadline would be stored as a huge duration and fail the 400 ms check
          // below.
          allowed.push_back(c.deadline().value_or(Clock::time_point::max()) - starts.back());
        }
        c.wait();
        std::lock_guard lock(mu);
        ends.push_back(c.err().message());
        return base::fail(c.err());
      },
      nullptr, kPeriod);
  EXPECT_EQ(watcher.ReadLimit(), std::chrono::milliseconds(400));
  base::ScopedLogCapture log;
  std::thread run([&, ctx = ctx] { watcher.Run(ctx); });
  // Four starts span three periods, about 1.35 s. The loop allows at least 10 s, so a slow machine
  // does not fail the test.
  for (int i = 0; i < 1000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(mu);
    if (starts.size() >= 4) break;
  }
  cancel();
  run.join();
  std::lock_guard lock(mu);
  ASSERT_GE(starts.size(), 4u) << "the reads stopped coming";
  // The first start is noted slightly after the ticker began, so later gaps can fall a little
  // short of whole periods. With the 50 ms allowance, read 2 must start at least 850 ms after read
  // 0.
  for (std::size_t i = 0; i < starts.size(); ++i) {
    EXPECT_LE(allowed[i], std::chrono::milliseconds(400)) << "read " << i;
    // Reads start on the ticks, never before.
    EXPECT_GE(starts[i] - starts[0] + std::chrono::milliseconds(50), kPeriod * static_cast<int>(i)) << "read " << i;
  }
  // Every read but the one the test's end cancelled ran into its limit.
  ASSERT_GE(ends.size(), 3u);
  // Reads run one after another, so a fourth start proves that three have ended. Later ones are
  // left out because the cancel may have ended them.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(ends[i], "context deadline exceeded") << "read " << i;
}

// No tick falls within the test at a period of one hour, so every read after the first must come
// from a wake-up.
TEST(WatcherTest, WakeReadsAtOnceAndWakesBeforeTheReadMakeOne) {
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  std::mutex mu;
  std::condition_variable changed;
  int reads = 0;
  bool holdSecondRead = true;
  Watcher watcher(
      [&](const base::Context&) -> Read {
        // Waiting on the condition variable releases mu, which lets the test see the count and
        // lift the hold while the second read is still in progress.
        std::unique_lock lock(mu);
        ++reads;
        changed.notify_all();
        // The second read waits until the test has woken the watcher twice more.
        if (reads == 2) changed.wait(lock, [&] { return !holdSecondRead; });
        return std::vector<Issue>{};
      },
      nullptr, std::chrono::hours(1));
  base::ScopedLogCapture log;
  std::thread run([&, ctx = ctx] { watcher.Run(ctx); });
  auto waitForReads = [&](int n) {
    std::unique_lock lock(mu);
    // The predicate looks at the running count, so a read that came before this call is not
    // missed. The result is false if the count is not reached within 10 s.
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return reads >= n; });
  };
  ASSERT_TRUE(waitForReads(1));
  // Give Run time to start its hour-long wait; a wake before it is kept anyway.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  watcher.Wake();
  ASSERT_TRUE(waitForReads(2)) << "a wake-up did not read";
  // Two wake-ups during a read make one more read after it.
  watcher.Wake();
  // Run is inside the second read and has no wait to end, so both calls set the same flag. The
  // next waitForRead clears it once and returns for a single read.
  watcher.Wake();
  {
    std::lock_guard lock(mu);
    holdSecondRead = false;
  }
  changed.notify_all();
  ASSERT_TRUE(waitForReads(3));
  // Leaves time for a surplus fourth read to show up before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  cancel();
  run.join();
  std::lock_guard lock(mu);
  EXPECT_EQ(reads, 3);
}

TEST(IssuesSessionTest, IssuesIsTheWatchersSnapshot) {
  // Without a watcher the answer is a default snapshot: the issues are an empty array and not
  // null, and the failure key is left out altogether.
  EXPECT_EQ(Session(nullptr).Issues().toJSON().dump(), R"({"issues":[],"polled":false})");

  // A plain error with this text is enough for the accessDenied kind; no typed problem is needed.
  auto watcher = std::make_shared<Watcher>(
      [](const base::Context&) -> Read { return base::fail(base::newError("Access denied")); }, nullptr);
  base::ScopedLogCapture log;
  watcher->Tick(base::Context::background());
  EXPECT_EQ(Session(watcher).Issues().toJSON().dump(),
            R"({"issues":[],"failure":{"kind":"accessDenied","message":"Access denied"},"polled":true})");
}

TEST(WatcherTest, TheTestSettingShortensThePeriodAndOnlyToAPause) {
  using std::chrono::milliseconds;
  struct Row {
    std::optional<std::string> setting;
    std::chrono::steady_clock::duration period;
  };
  // Unset, empty, zero and "3s", which is not a whole number of milliseconds, all fall back to the
  // normal 45 s. The smallest value that takes effect is 1.
  const Row rows[] = {
      {std::nullopt, Watcher::kPeriod},
      {"", Watcher::kPeriod},
      {"0", Watcher::kPeriod},
      {"1", milliseconds(1)},
      {"3000", milliseconds(3000)},
      {"3s", Watcher::kPeriod},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting.value_or("(unset)"));
    // The setting is scoped to one pass of the loop, so each row starts without the previous row's
    // value.
    base::testing::ScopedEnv setting("FERNHOLLOW_TEST_FEED_PERIOD_MS", row.setting);
    EXPECT_EQ(Watcher::ConfiguredPeriod(), row.period);
  }
}

}  // namespace
}  // namespace desktop::issues
