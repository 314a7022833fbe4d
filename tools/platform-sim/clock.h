// The simulated clock of the account. In "real" mode it follows the wall
// clock (plus whatever it was advanced by); in "manual" mode it stands still
// until advanced, so tests step through transitions deterministically.
// Request signatures are always checked against the wall clock, since
// clients sign with theirs.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "pkg/base/result.h"
#include "pkg/base/time.h"

namespace platformsim {

class SimClock {
 public:
  enum class Mode { Real, Manual };

  // Starts at the current wall time (whole seconds) in the given mode.
  explicit SimClock(Mode mode = Mode::Real);

  base::Time now() const;
  Mode mode() const;
  // Moves the clock forward (a negative span is refused by the caller).
  void advance(base::Time::Duration by);
  // Switches mode keeping the current reading.
  void setMode(Mode mode);
  // Back to the wall time, keeping the mode.
  void reset();

  static std::string_view modeName(Mode mode);
  static base::Result<Mode> parseMode(std::string_view text);

 private:
  base::Time nowLocked() const;

  mutable std::mutex mu_;
  Mode mode_;
  base::Time::Duration offset_{0};  // real mode: added to the wall clock
  base::Time frozen_;               // manual mode: the reading
};

}  // namespace platformsim
