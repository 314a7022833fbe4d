/*
 * Tests what ends a context, which error it then reports, and when a registered callback runs or
 * is removed. Many tests build a small tree under the background context, cancel one node or let a
 * timeout pass, then check done() and err() across the tree. Variables that callbacks write are
 * plain where the test's own thread runs the callback and atomic where another thread may run it.
 */
#include "pkg/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

// The 10 ms wait must run out and return false, and onDone must not run the callback at once as it
// would on an ended context.
TEST(ContextTest, BackgroundNeverEnds) {
  const Context bg = Context::background();
  EXPECT_FALSE(bg.done());
  EXPECT_FALSE(bg.err());
  EXPECT_EQ(bg.deadline(), std::nullopt);
  EXPECT_FALSE(bg.waitFor(10ms));
  bool ran = false;
  DoneCallback registration = bg.onDone([&] { ran = true; });
  EXPECT_FALSE(ran);
}

// cancel() runs the callback on the calling thread before it returns, so runs and ranOn need no
// synchronisation. The second cancel() must leave runs at 1.
TEST(ContextTest, CancelEndsTheContextOnceWithCanceled) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  EXPECT_FALSE(ctx.done());
  EXPECT_FALSE(ctx.err());
  int runs = 0;
  std::thread::id ranOn;
  DoneCallback registration = ctx.onDone([&] {
    ++runs;
    ranOn = std::this_thread::get_id();
  });
  cancel();
  cancel();
  EXPECT_TRUE(ctx.done());
  EXPECT_TRUE(is<Canceled>(ctx.err()));
  EXPECT_EQ(ctx.err().message(), "context canceled");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(ctx.waitFor(0ms));
}

TEST(ContextTest, OnDoneAfterTheEndRunsAtOnce) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  bool ran = false;
  DoneCallback registration = ctx.onDone([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(ContextTest, ParentEndReachesEveryDescendantButNotTheOtherWay) {
  auto [root, cancelRoot] = Context::withCancel(Context::background());
  auto [child, cancelChild] = Context::withCancel(root);
  auto [sibling, cancelSibling] = Context::withCancel(root);
  auto [grandchild, cancelGrandchild] = Context::withCancel(child);

  cancelChild();
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  EXPECT_FALSE(root.done());
  EXPECT_FALSE(sibling.done());

  cancelRoot();
  EXPECT_TRUE(sibling.done());
  EXPECT_TRUE(is<Canceled>(sibling.err()));
}

TEST(ContextTest, ChildOfAnEndedParentStartsEnded) {
  // A negative timeout puts the deadline one second in the past, so the parent has already ended
  // when it is returned.
  auto [parent, cancel] = Context::withTimeout(Context::background(), -1s);
  EXPECT_TRUE(is<DeadlineExceeded>(parent.err()));
  auto [child, cancelChild] = Context::withCancel(parent);
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(is<DeadlineExceeded>(child.err()));  // the parent's reason, not its own
}

TEST(ContextTest, LongChainsPropagate) {
  auto [root, cancel] = Context::withCancel(Context::background());
  // The pairs are kept here so that no link of the chain is dropped, and so unregistered, before
  // cancel() runs at the root.
  std::vector<std::pair<Context, CancelFunc>> chain;
  Context last = root;
  for (int i = 0; i < 200; ++i) {
    chain.push_back(Context::withCancel(last));
    last = chain.back().first;
  }
  cancel();
  EXPECT_TRUE(is<Canceled>(last.err()));
}

TEST(ContextTest, DeadlineFiresCallbacksAtTheDeadline) {
  const auto start = Clock::now();
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 200ms);
  ASSERT_TRUE(ctx.deadline());
  EXPECT_GE(*ctx.deadline(), start + 200ms);
  std::atomic<bool> ran{false};
  std::atomic<std::thread::id> ranOn;
  std::atomic<Clock::time_point> ranAt{};
  DoneCallback registration = ctx.onDone([&] {
    // ran is stored last: a thread that sees it true also sees ranOn and ranAt.
    ranOn = std::this_thread::get_id();
    ranAt = Clock::now();
    ran = true;
  });
  // On a machine slow enough to pass the deadline before onDone, the
  // callback ran at once on this thread instead.
  const bool endedBeforeRegistration = ran;
  // The wait may return before the callback has finished, hence the spin on ran before ranOn and
  // ranAt are read.
  ASSERT_TRUE(ctx.waitFor(5s));
  EXPECT_TRUE(is<DeadlineExceeded>(ctx.err()));
  EXPECT_EQ(ctx.err().message(), "context deadline exceeded");
  while (!ran) std::this_thread::yield();
  if (!endedBeforeRegistration) {
    EXPECT_NE(ranOn.load(), std::this_thread::get_id());
  }
  EXPECT_GE(ranAt.load() - start, 200ms);
  EXPECT_LT(ranAt.load() - start, 2s);
}

TEST(ContextTest, DeadlinesAlreadyPastEndAtOnce) {
  auto [ctx, cancel] = Context::withDeadline(Context::background(), Clock::now() - 1ms);
  EXPECT_TRUE(is<DeadlineExceeded>(ctx.err()));
}

// Under an 80 ms parent, a 1 h child takes the parent's deadline and a 10 ms child keeps its own.
// That leaves about 70 ms after sooner ends in which parent must still be running.
TEST(ContextTest, TheEarlierDeadlineWins) {
  auto [parent, cancelParent] = Context::withTimeout(Context::background(), 80ms);
  auto [later, cancelLater] = Context::withTimeout(parent, 1h);
  auto [sooner, cancelSooner] = Context::withTimeout(parent, 10ms);
  auto [plain, cancelPlain] = Context::withCancel(parent);
  EXPECT_EQ(later.deadline(), parent.deadline());
  EXPECT_EQ(plain.deadline(), parent.deadline());
  EXPECT_LT(*sooner.deadline(), *parent.deadline());

  sooner.wait();
  EXPECT_TRUE(is<DeadlineExceeded>(sooner.err()));
  EXPECT_FALSE(parent.done());
  // Children end one after another as the parent runs their links.
  ASSERT_TRUE(later.waitFor(5s));
  ASSERT_TRUE(plain.waitFor(5s));
  EXPECT_TRUE(is<DeadlineExceeded>(later.err()));
  EXPECT_TRUE(is<DeadlineExceeded>(plain.err()));
}

TEST(ContextTest, CancelBeforeTheDeadlineKeepsCanceled) {
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 30ms);
  cancel();
  // Sleeps past the 30 ms deadline: if the timer replaced the first reason, err() would now be
  // DeadlineExceeded.
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(is<Canceled>(ctx.err()));
}

TEST(ContextTest, WaitReturnsWhenAnotherThreadCancels) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  EXPECT_FALSE(ctx.waitFor(1ms));
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  ctx.wait();
  EXPECT_TRUE(ctx.done());
  // wait() can return while the thread is still inside cancel(); destroying a std::thread that was
  // not joined would terminate the program.
  canceller.join();
}

// Drops three registrations in three ways, by reset(), by leaving a scope and by assignment, so
// cancel() finds none left. The last one is moved first, so target alone owns it when it is
// overwritten.
TEST(DoneCallbackTest, ResetRemovesTheCallback) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  bool ran = false;
  DoneCallback registration = ctx.onDone([&] { ran = true; });
  registration.reset();
  { DoneCallback scoped = ctx.onDone([&] { ran = true; }); }
  DoneCallback moved = ctx.onDone([&] { ran = true; });
  DoneCallback target = std::move(moved);
  target = DoneCallback();  // assigning over a registration removes it
  cancel();
  EXPECT_FALSE(ran);
}

TEST(DoneCallbackTest, MovedRegistrationStaysActive) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  int runs = 0;
  DoneCallback first = ctx.onDone([&] { ++runs; });
  DoneCallback second(std::move(first));
  // Resetting the moved-from handle must do nothing; if it still held the registration, runs would
  // stay 0.
  first.reset();
  cancel();
  EXPECT_EQ(runs, 1);
}

// The spin on started makes sure the callback has begun on the other thread before reset() is
// called. reset() must then block until that run ends, so finished is already true when it
// returns.
TEST(DoneCallbackTest, RemovalWaitsForARunInProgress) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  DoneCallback registration = ctx.onDone([&] {
    started = true;
    std::this_thread::sleep_for(100ms);
    finished = true;
  });
  std::thread canceller([cancel = cancel] { cancel(); });
  while (!started) std::this_thread::yield();
  registration.reset();
  EXPECT_TRUE(finished);
  canceller.join();
}

// Here the run in progress is the caller of reset() itself, so waiting for it would never end.
// registration is declared ahead of onDone so that the lambda can capture it.
TEST(DoneCallbackTest, CallbackMayRemoveItselfWithoutDeadlock) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  DoneCallback registration;
  bool ran = false;
  registration = ctx.onDone([&] {
    registration.reset();
    ran = true;
  });
  cancel();
  EXPECT_TRUE(ran);
}

TEST(DoneCallbackTest, ChildrenUnregisterFromTheirParent) {
  auto [parent, cancelParent] = Context::withCancel(Context::background());
  {
    auto [child, cancelChild] = Context::withTimeout(parent, 1h);
    auto [grandchild, cancelGrandchild] = Context::withCancel(child);
    // Only child links to parent; the link of grandchild counts on child.
    EXPECT_EQ(parent.pendingCallbacks(), 1u);
    EXPECT_EQ(child.pendingCallbacks(), 1u);
  }
  EXPECT_EQ(parent.pendingCallbacks(), 0u);  // dropped without cancel

  auto [cancelled, cancel] = Context::withCancel(parent);
  cancel();
  EXPECT_EQ(parent.pendingCallbacks(), 0u);  // cancel() unlinks before it returns

  auto [timedOut, cancelTimedOut] = Context::withTimeout(parent, 1ms);
  // The timer thread unlinks right after ending the child; give it a moment.
  const auto giveUp = Clock::now() + 5s;
  while (parent.pendingCallbacks() != 0 && Clock::now() < giveUp) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(timedOut.done());
  EXPECT_EQ(parent.pendingCallbacks(), 0u);  // ended children let go too
  EXPECT_FALSE(parent.done());
}

// Each worker makes 50 children, cancelling the even ones and removing the callback of the odd
// ones, while the main thread cancels the parent at a shifting moment: no added pause in round 0,
// 950 microseconds in round 19.
TEST(DoneCallbackTest, ConcurrentRegistrationAndCancelRunEachCallbackAtMostOnce) {
  constexpr int kWorkers = 4;
  constexpr int kChildren = 50;
  for (int round = 0; round < 20; ++round) {
    auto [parent, cancelParent] = Context::withCancel(Context::background());
    std::vector<std::atomic<int>> runs(kWorkers * kChildren);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w, parent = parent] {
        for (int i = 0; i < kChildren; ++i) {
          auto [child, cancelChild] = Context::withCancel(parent);
          // Each child has its own slot: worker 2, child 7 uses 2 * 50 + 7 = 107, and 107 % 50
          // gives back 7 when the counts are checked.
          std::atomic<int>& count = runs[static_cast<std::size_t>(w * kChildren + i)];
          // If the parent has already ended the child, this runs the callback at once, so an even
          // child counts 1 whichever side ends it.
          DoneCallback registration = child.onDone([&count] { ++count; });
          if (i % 2 == 0) {
            cancelChild();
          } else {
            registration.reset();
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
    cancelParent();
    for (auto& worker : workers) worker.join();
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const int i = static_cast<int>(k) % kChildren;
      // Cancelled children ran their callback exactly once; removed ones at
      // most once (the parent may have got there first).
      if (i % 2 == 0) {
        EXPECT_EQ(runs[k].load(), 1) << k;
      } else {
        EXPECT_LE(runs[k].load(), 1) << k;
      }
    }
    EXPECT_EQ(parent.pendingCallbacks(), 0u);
  }
}

}  // namespace
}  // namespace base
