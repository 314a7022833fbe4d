#include "apps/desktop/internal/issues/ticker.h"

#include <utility>

namespace desktop::issues {

Ticker::Ticker(Clock::duration period, NowFunc now)
    : period_(period > Clock::duration::zero() ? period : Clock::duration(1)), now_(std::move(now)), next_(now_() + period_) {}

bool Ticker::wait(const base::Context& ctx) {
  if (ctx.done()) return false;
  const Clock::time_point now = now_();
  if (now >= next_) {
    // The tick at next_ is the pending one; ticks between it and now are
    // dropped, and the rhythm goes on from the next one after now.
    next_ += period_ * ((now - next_) / period_ + 1);
    return true;
  }
  if (ctx.waitFor(next_ - now)) return false;
  next_ += period_;
  return true;
}

}  // namespace desktop::issues
