/*
 * Links the main window's first answer to the fate of a relaunched run. The callback from
 * windowAnswer either reports the run as up or records a failure and asks for the quit, and
 * exitStatus later turns that record into the process's status. checkUnconfirmedUpdate stands
 * apart and hands a user's own start to the swap engine.
 */
#include "apps/desktop/main/relaunch_check.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "apps/desktop/updates/engine/platform.h"
#include "apps/desktop/updates/engine/swap.h"
#include "pkg/base/log.h"

namespace desktop::app {

struct RelaunchCheck::State {
  std::function<void()> reportUp;
  std::function<void()> quit;
  std::atomic<bool> failed{false};
};

RelaunchCheck::RelaunchCheck(bool relaunched, std::function<void()> reportUp, std::function<void()> quit)
    : relaunched_(relaunched), state_(std::make_shared<State>()) {
  state_->reportUp = std::move(reportUp);
  state_->quit = std::move(quit);
}

std::function<void(base::Error)> RelaunchCheck::windowAnswer() const {
  if (!relaunched_) return {};
  // Captures the shared state and not `this`, which is what lets the callback outlive the check.
  return [state = state_](base::Error err) {
    if (!err) {
      state->reportUp();
      return;
    }
    base::logf("auto-update: the window program of this version cannot be used ({}); ending so that the "
               "previous version is put back",
               err.message());
    // Set before quit, so the status is already 1 when the ending loop leads to exitStatus.
    state->failed = true;
    state->quit();
  };
}

int RelaunchCheck::exitStatus() const { return state_->failed ? 1 : 0; }

std::optional<int> checkUnconfirmedUpdate(int argc, char** argv) {
  auto self = selfupdate::runningExecutable();
  if (!self) return std::nullopt;
  std::vector<std::string> args;
  // Starts at 1 to leave out the program's name.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return selfupdate::checkUnconfirmedPair(*self, args);
}

}  // namespace desktop::app
