#include "apps/desktop/internal/issues/ticker.h"

#include <gtest/gtest.h>

namespace desktop::issues {
namespace {

using namespace std::chrono_literals;
using Clock = Ticker::Clock;

TEST(TickerTest, AnOverrunKeepsOnePendingTickAndTheRhythm) {
  const Clock::time_point start{};
  Clock::time_point now = start;
  Ticker ticker(45s, [&] { return now; });
  EXPECT_EQ(ticker.next(), start + 45s);

  // The read ran for 100 s: the ticks at 45 s and 90 s fell meanwhile; one
  // is kept, so the wait returns at once, and the next falls at 135 s.
  now = start + 100s;
  const base::Context ctx = base::Context::background();
  EXPECT_TRUE(ticker.wait(ctx));
  EXPECT_EQ(ticker.next(), start + 135s);

  // Exactly on a tick counts as passed.
  now = start + 135s;
  EXPECT_TRUE(ticker.wait(ctx));
  EXPECT_EQ(ticker.next(), start + 180s);
}

TEST(TickerTest, WaitsForTheNextTickInRealTime) {
  Ticker ticker(20ms);
  const base::Context ctx = base::Context::background();
  const auto before = Clock::now();
  EXPECT_TRUE(ticker.wait(ctx));
  EXPECT_GE(Clock::now() - before, 15ms);
}

TEST(TickerTest, AnEndedContextStopsTheWait) {
  Ticker ticker(1h);
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  cancel();
  EXPECT_FALSE(ticker.wait(ctx));

  // Ended while waiting.
  auto [waiting, stop] = base::Context::withTimeout(base::Context::background(), 20ms);
  const auto before = Clock::now();
  EXPECT_FALSE(ticker.wait(waiting));
  EXPECT_LT(Clock::now() - before, 10s);
}

}  // namespace
}  // namespace desktop::issues
