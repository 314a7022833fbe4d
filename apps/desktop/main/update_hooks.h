// The update controller's view of the application (quit, shut-down tasks,
// events) over the shell's application object.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "apps/desktop/shell/application.h"
#include "apps/desktop/updates/app_hooks.h"

namespace desktop::app {

// The controller's events carry native values (a staged release) that the
// page has no use for, so they stay in the process: listeners registered
// here hear what is emitted here, on the emitting thread.
class UpdateHooks {
 public:
  // `app` must outlive this object.
  explicit UpdateHooks(shell::Application& app) : app_(app) {}
  UpdateHooks(const UpdateHooks&) = delete;
  UpdateHooks& operator=(const UpdateHooks&) = delete;

  // Hooks bound to this object, which must outlive the controller.
  autoupdate::AppHooks hooks();

 private:
  using Listener = std::function<void(const std::any&)>;

  shell::Application& app_;
  std::mutex mu_;  // guards listeners_
  std::map<std::string, std::vector<Listener>> listeners_;
};

}  // namespace desktop::app
