// Watcher scenarios with a scripted feed: each Tick reads the next scripted
// answer.
#include "apps/desktop/internal/issues/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "apps/desktop/internal/issues/session.h"
#include "pkg/base/log.h"
#include "pkg/clients/quillard-sdk/types.h"

namespace desktop::issues {
namespace {

using Read = base::Result<std::vector<Issue>>;

// The type is fixed, so tests can spell out the announcing lines, which contain "disk-full".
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

// A typed service problem instead of plain text; the failure expected from it has the kind
// "notActivated" and this message unchanged.
base::Error notActivated() {
  auto p = std::make_shared<quillard::ServiceNotActivatedProblem>();
  p->Message = "issues service is not activated";
  return base::Error(std::move(p));
}

// A watcher over a script of reads; records what it announces.
struct Scripted {
  std::deque<Read> script;
  std::vector<std::string> announced;  // "id#occurrence"
  // Both callbacks capture `this`, so the object has to stay where it was built. The read takes
  // the front of the script without checking for an empty one, which is why tick() pushes an
  // answer before each call.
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

// The first successful read only fills the seen set. Without that rule, every issue already open
// at start would be announced.
TEST(WatcherTest, TheFirstReadAnnouncesNothing) {
  Scripted s;
  EXPECT_EQ(s.watcher.Snapshot(), Snapshot{});
  s.tick(std::vector<Issue>{issue("a", 1), issue("b", 1), issue("c", 4)});
  EXPECT_TRUE(s.announced.empty());
  Snapshot snap = s.watcher.Snapshot();
  EXPECT_EQ(snap.Issues.size(), 3u);
  EXPECT_TRUE(snap.Polled);
  EXPECT_FALSE(snap.Failure);
  // The status line is the whole log: an announcement would have added a line of its own.
  EXPECT_EQ(s.log.lines(), std::vector<std::string>{"issues: feed readable, 3 open"});
}

// The second read brings the key a#2, which the first did not have; the third finds it already
// seen. All three reads give the same status line, so it is logged once.
TEST(WatcherTest, ARisingOccurrenceIsAnnouncedOnce) {
  Scripted s;
  s.tick(std::vector<Issue>{issue("a", 1)});
  s.tick(std::vector<Issue>{issue("a", 2)});
  s.tick(std::vector<Issue>{issue("a", 2)});
  EXPECT_EQ(s.takeAnnounced(), std::vector<std::string>{"a#2"});
  EXPECT_EQ(s.log.lines(), (std::vector<std::string>{"issues: feed readable, 1 open",
                                                     "issues: announcing a (disk-full, occurrence 2)"}));
}

TEST(WatcherTest, AcknowledgedIssuesAreShownButNeverAnnounced) {
  Scripted s;
  // An empty read is enough to prime the watcher, so in the next one only the acknowledgement
  // holds a#1 back.
  s.tick(std::vector<Issue>{});
  s.tick(std::vector<Issue>{issue("a", 1, true)});
  EXPECT_TRUE(s.announced.empty());
  EXPECT_EQ(s.watcher.Snapshot().Issues, std::vector<Issue>{issue("a", 1, true)});
  // Withdrawing the acknowledgement later does not announce the same occurrence.
  s.tick(std::vector<Issue>{issue("a", 1, false)});
  // Acknowledged issues enter the seen set too, so a#1 is already known by the time its flag is
  // cleared.
  EXPECT_TRUE(s.announced.empty());
}

// A failed read sets Polled but returns before the seen set is touched. The next success therefore
// still counts as the first and announces nothing; b#1 is announced one read later.
TEST(WatcherTest, AFirstFailureLeavesTheWatcherUnprimed) {
  Scripted s;
  s.tick(failure(notActivated()));
  Snapshot snap = s.watcher.Snapshot();
  EXPECT_TRUE(snap.Issues.empty());
  EXPECT_TRUE(snap.Polled);
  EXPECT_EQ(snap.Failure, (Failure{"notActivated", "issues service is not activated"}));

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
  // A failure changes only the Failure and Polled fields, so the page goes on showing the issues
  // it had.
  EXPECT_EQ(snap.Issues, (std::vector<Issue>{issue("a", 1), issue("b", 1)}));
  EXPECT_EQ(snap.Failure, (Failure{"unknown", "connection reset"}));
  EXPECT_TRUE(snap.Polled);

  // The seen set survives the failure: nothing is announced again.
  s.tick(std::vector<Issue>{issue("a", 1), issue("b", 1)});
  EXPECT_TRUE(s.announced.empty());
  // A successful read replaces the whole snapshot, which clears the earlier failure.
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
  // The failed read left {a#1} as the seen set, so b#1 is the only key that is new against it.
  EXPECT_EQ(s.takeAnnounced(), std::vector<std::string>{"b#1"});
}

TEST(WatcherTest, StatusLinesAreLoggedOncePerChange) {
  Scripted s;
  for (int i = 0; i < 5; ++i) s.tick(std::vector<Issue>{issue("a", 1), issue("b", 1)});
  // The new issue is acknowledged, so the count rises to 3 without an announcing line in the
  // expected log.
  s.tick(std::vector<Issue>{issue("a", 1), issue("b", 1), issue("c", 1, true)});
  s.tick(failure(base::newError("timeout")));
  s.tick(failure(base::newError("timeout")));
  s.tick(failure(base::newError("reset")));
  // This line was logged before the failures too, but only the latest status line is compared, so
  // it appears again.
  s.tick(std::vector<Issue>{issue("a", 1), issue("b", 1), issue("c", 1, true)});
  EXPECT_EQ(s.log.lines(), (std::vector<std::string>{
                               "issues: feed readable, 2 open",
                               "issues: feed readable, 3 open",
                               "issues: feed read failed (unknown): timeout",
                               "issues: feed read failed (unknown): reset",
                               "issues: feed readable, 3 open",
                           }));
}

// In key order m would come before z. The expected z, m shows that the order is taken from the
// feed and not from the sorted seen set.
TEST(WatcherTest, NewOccurrencesAreAnnouncedInFeedOrder) {
  Scripted s;
  s.tick(std::vector<Issue>{issue("a", 1)});
  s.tick(std::vector<Issue>{issue("z", 1), issue("a", 1), issue("m", 7)});
  EXPECT_EQ(s.takeAnnounced(), (std::vector<std::string>{"z#1", "m#7"}));
  EXPECT_EQ(s.log.lines(), (std::vector<std::string>{"issues: feed readable, 1 open", "issues: feed readable, 3 open",
                                                     "issues: announcing z (disk-full, occurrence 1)",
                                                     "issues: announcing m (disk-full, occurrence 7)"}));
}

// The empty read replaces the seen set with an empty one, so a#1 is new again on its return.
TEST(WatcherTest, AnOccurrenceThatLeavesAndReturnsIsAnnouncedAgain) {
  Scripted s;
  s.tick(std::vector<Issue>{issue("a", 1)});
  s.tick(std::vector<Issue>{});
  s.tick(std::vector<Issue>{issue("a", 1)});
  EXPECT_EQ(s.takeAnnounced(), std::vector<std::string>{"a#1"});
}

// The callback asks the watcher for its snapshot while being notified. That works only because
// notifications run without the lock, which Snapshot has to take and which is not recursive.
TEST(WatcherTest, TheSnapshotShowsAnIssueBeforeItIsAnnounced) {
  std::vector<Read> reads{std::vector<Issue>{}, std::vector<Issue>{issue("a", 1)}};
  std::size_t next = 0;
  Watcher* self = nullptr;
  bool shownFirst = false;
  Watcher watcher([&](const base::Context&) { return reads[next++]; },
                  [&](const Issue& i) { shownFirst = self->Snapshot().Issues == std::vector<Issue>{i}; });
  // Set before the first Tick, since the callback reads the pointer only when something is
  // announced.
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
        // The third read still finishes; the wait after it finds the context ended, even if a tick
        // is pending, and Run returns. That makes the count exactly 3.
        if (++reads == 3) cancel();
        return std::vector<Issue>{};
      },
      nullptr, std::chrono::milliseconds(5));
  base::ScopedLogCapture log;
  std::thread run([&, ctx = ctx] { watcher.Run(ctx); });
  run.join();
  EXPECT_EQ(reads.load(), 3);
}

// The default period gives each read 40 s, so it is the cancel and not the read limit that is
// expected to end this one.
TEST(WatcherTest, EndingTheContextCancelsAReadInFlight) {
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  std::atomic<bool> reading = false;
  Watcher watcher(
      [&](const base::Context& c) -> Read {
        reading = true;
        // Blocks until the read's own context ends, which happens here because it is a child of
        // the context given to Run.
        c.wait();
        return base::fail(c.err());
      },
      nullptr);
  base::ScopedLogCapture log;
  std::thread run([&, ctx = ctx] { watcher.Run(ctx); });
  while (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Comes after the loop has seen `reading` set, so the read has begun and the cancel does not
  // merely stop Run between reads.
  cancel();
  run.join();
  EXPECT_EQ(watcher.Snapshot().Failure, (Failure{"unknown", "context canceled"}));
  // A cancelled read is recorded like any other failure, and then Run ends.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"issues: feed read failed (unknown): context canceled"});
}

TEST(IssuesSessionTest, IssuesIsTheWatchersSnapshot) {
  // Without a watcher the page gets the default snapshot: an empty list instead of null, no
  // failure key, and polled false.
  EXPECT_EQ(Session(nullptr).Issues().toJSON().dump(), R"({"issues":[],"polled":false})");

  auto watcher = std::make_shared<Watcher>(
      [](const base::Context&) -> Read { return base::fail(base::newError("Access denied")); }, nullptr);
  base::ScopedLogCapture log;
  watcher->Tick(base::Context::background());
  // After a failed first read the list is still empty, but polled is true and the failure is
  // present, so the page can tell this from not having read yet.
  EXPECT_EQ(Session(watcher).Issues().toJSON().dump(),
            R"({"issues":[],"failure":{"kind":"accessDenied","message":"Access denied"},"polled":true})");
}

}  // namespace
}  // namespace desktop::issues
