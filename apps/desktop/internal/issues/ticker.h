// A periodic ticker for a loop on one thread that keeps its own rhythm:
// ticks fall at start + k·period; when the loop is busy past one or more of
// them, one pending tick is kept (the next wait returns at once) and the
// others are dropped.
#pragma once

#include <chrono>
#include <functional>

#include "pkg/base/context.h"

namespace desktop::issues {

class Ticker {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFunc = std::function<Clock::time_point()>;

  // The first tick falls one period after `now()` at construction.
  explicit Ticker(Clock::duration period, NowFunc now = &Clock::now);

  // Waits for the next tick: true when it came (at once when one is
  // pending), false when ctx ended first. Blocks the calling thread; one
  // thread only.
  bool wait(const base::Context& ctx);

  // When the next tick falls.
  Clock::time_point next() const { return next_; }

 private:
  Clock::duration period_;
  NowFunc now_;
  Clock::time_point next_;
};

}  // namespace desktop::issues
