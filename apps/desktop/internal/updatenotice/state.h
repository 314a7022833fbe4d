// The staged update the window offers, and what a restart request does.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "apps/desktop/internal/updatenotice/notice.h"

namespace desktop::updatenotice {

// Shared by the update controller (which records staged versions) and the
// page's Session. Every method may be called from any thread.
class State {
 public:
  // Sets what Restart does (the application's quit).
  void OnRestart(std::function<void()> restart);
  // Records a staged version; an empty one, or the one already held, changes
  // nothing. A new one logs "auto-update: %s is staged, offering a restart".
  // The version is never cleared during a run.
  void Staged(const std::string& version);
  // The staged version as a Notice, or none while nothing is staged.
  std::optional<Notice> Pending() const;
  // Runs the restart action outside the lock (it may re-enter this State);
  // without one, logs "auto-update: restart requested with nothing wired to
  // do it".
  void Restart();

 private:
  mutable std::mutex mu_;
  std::string version_;
  std::function<void()> restart_;
};

}  // namespace desktop::updatenotice
