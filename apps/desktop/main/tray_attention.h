// The tray entry's attention state: on while the issue feed holds an open
// machine-stopping-soon warning, off once it is resolved (a hold resolves
// it), so a user who dismissed the notification still sees that a machine
// is about to stop.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "apps/desktop/internal/issues/issue.h"
#include "apps/desktop/shell/application.h"
#include "apps/desktop/shell/tray.h"

namespace desktop::app {

// True when one of the open issues warns that a machine is about to stop.
bool needsAttention(const std::vector<issues::Issue>& open);

class TrayAttention {
 public:
  // Takes one successful read of the feed. Any thread (the watcher's).
  void update(const std::vector<issues::Issue>& open);
  // A hold was placed on the machine: its warnings no longer count (the
  // platform resolves them; the next read confirms it). Any thread.
  void held(const std::string& machineId);

  // Starts showing the state on `tray`: at once, and each later change
  // through the application's UI thread. UI thread.
  void attach(shell::Application& app, shell::Tray& tray);
  // Stops showing it (at quit, before the tray goes). UI thread.
  void detach();

 private:
  // Shows the state when it changed; releases `lock` (on mu_).
  void changed(std::unique_lock<std::mutex>& lock);
  void apply();

  std::mutex mu_;  // guards all below
  // The machines of the open stopping-soon warnings ("" for one without).
  std::vector<std::string> warned_;
  bool wanted_ = false;
  shell::Application* app_ = nullptr;
  shell::Tray* tray_ = nullptr;
};

}  // namespace desktop::app
