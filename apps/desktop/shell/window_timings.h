// How long a window process lives on while its window is hidden, and how
// long one asked to end gets before it is killed. Shared by the backends'
// window hosts.
#pragma once

#include <chrono>

namespace desktop::shell {

// The waits after the grace period and at quit (when the user waits for
// the program to go) are short: a window process that does not end by then
// is killed.
struct WindowTimings {
  std::chrono::milliseconds grace{45000};
  std::chrono::milliseconds endWait{3000};
  std::chrono::milliseconds quitWait{1500};
  // How long a window hidden at start waits for a tray to show the entry
  // (at login the panel may come up just after the application); without
  // one by then it is shown.
  std::chrono::milliseconds trayWait{5000};
};

// The shipped timings, or FERNHOLLOW_TEST_WINDOW_GRACE_MS's grace (a test
// setting: a whole number of milliseconds; anything else is ignored with a
// log line).
WindowTimings windowTimings();

}  // namespace desktop::shell
