/*
 * Computes the reading from one of two fields chosen by the mode: the wall clock plus offset_ in
 * real mode, frozen_ in manual mode. mu_ guards all three, and nowLocked() expects its caller to
 * hold it, since the mutex is not recursive.
 */
#include "tools/platform-sim/clock.h"

namespace platformsim {

SimClock::SimClock(Mode mode) : mode_(mode), frozen_(base::Time::now().truncateToSeconds()) {}

base::Time SimClock::nowLocked() const {
  return mode_ == Mode::Manual ? frozen_ : base::Time::now() + offset_;
}

base::Time SimClock::now() const {
  std::lock_guard lock(mu_);
  return nowLocked();
}

SimClock::Mode SimClock::mode() const {
  std::lock_guard lock(mu_);
  return mode_;
}

void SimClock::advance(base::Time::Duration by) {
  std::lock_guard lock(mu_);
  if (mode_ == Mode::Manual) {
    frozen_ = frozen_ + by;
  } else {
    offset_ += by;
  }
}

void SimClock::setMode(Mode mode) {
  std::lock_guard lock(mu_);
  if (mode == mode_) return;
  // Must be taken before mode_ changes, because the mode picks the field. A manual clock at 12:00
  // switched to real at wall time 12:10 gets an offset of -10 minutes and runs on from 12:00.
  const base::Time reading = nowLocked();
  mode_ = mode;
  if (mode == Mode::Manual) {
    frozen_ = reading;
  } else {
    offset_ = reading - base::Time::now();
  }
}

void SimClock::reset() {
  std::lock_guard lock(mu_);
  offset_ = base::Time::Duration{0};
  frozen_ = base::Time::now().truncateToSeconds();
}

std::string_view SimClock::modeName(Mode mode) { return mode == Mode::Manual ? "manual" : "real"; }

base::Result<SimClock::Mode> SimClock::parseMode(std::string_view text) {
  if (text == "manual") return Mode::Manual;
  if (text == "real") return Mode::Real;
  return base::fail(base::newError("unknown clock mode \"{}\" (real or manual)", text));
}

}  // namespace platformsim
