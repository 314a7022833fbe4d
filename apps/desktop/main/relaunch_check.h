// How a run that a swap started after an update says that it is up. The
// swap keeps the previous program pair until then, and a new program whose
// window program cannot be used leaves the user without a window: so this
// run reports up only once a window process of the new pair has said hello
// with this program's protocol. A window program that ends before its hello
// or speaks another protocol ends the run with status 1, which the swap sees
// at once and answers by putting the previous pair back.
//
// A quit by signal puts a staged update in place without starting it; the
// next start of the program then checks the new version the same way
// (checkUnconfirmedUpdate).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "pkg/base/error.h"

namespace desktop::app {

class RelaunchCheck {
 public:
  // `relaunched`: a swap started this run (relaunchedAfterUpdate()).
  // `reportUp` tells the swap (selfupdate::reportStarted); `quit` ends the
  // run.
  RelaunchCheck(bool relaunched, std::function<void()> reportUp, std::function<void()> quit);

  // For the main window's settings (onFirstProcess); empty when this run
  // was not relaunched. It may outlive this object.
  std::function<void(base::Error)> windowAnswer() const;
  // What main gives once the loop has ended without an error: 1 after a
  // window program that could not be used, else 0.
  int exitStatus() const;

 private:
  struct State;
  bool relaunched_;
  std::shared_ptr<State> state_;
};

// For a start the user made (no swap started it): when a quit by signal left
// a new version unconfirmed, this process starts it with these arguments and
// checks it as a swap would, and gives its own exit status; else none.
std::optional<int> checkUnconfirmedUpdate(int argc, char** argv);

}  // namespace desktop::app
