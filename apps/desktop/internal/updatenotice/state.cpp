/*
 * Keeps the staged version and the restart action under one mutex, so the updating side and the
 * page can call in from different threads.
 */
#include "apps/desktop/internal/updatenotice/state.h"

#include "pkg/base/log.h"

namespace desktop::updatenotice {

void State::OnRestart(std::function<void()> restart) {
  std::lock_guard lock(mu_);
  restart_ = std::move(restart);
}

void State::Staged(const std::string& version) {
  if (version.empty()) return;
  std::lock_guard lock(mu_);
  // Comparing and storing under one lock means that concurrent reports of the same version log a
  // single line.
  if (version == version_) return;
  version_ = version;
  base::logf("auto-update: {} is staged, offering a restart", version);
}

std::optional<Notice> State::Pending() const {
  std::lock_guard lock(mu_);
  if (version_.empty()) return std::nullopt;
  return Notice{version_};
}

void State::Restart() {
  std::function<void()> restart;
  {
    std::lock_guard lock(mu_);
    // A copy is taken because mu_ is not recursive, and because the action may replace restart_
    // while it is still running.
    restart = restart_;
  }
  if (restart) {
    restart();
  } else {
    base::logf("auto-update: restart requested with nothing wired to do it");
  }
}

}  // namespace desktop::updatenotice
