// What the update controller needs of the application, as plain functions so
// the desktop shell, a test or a small test program can provide them.
#pragma once

#include <any>
#include <functional>
#include <string>
#include <string_view>

namespace desktop::autoupdate {

struct AppHooks {
  // Asks the application to quit: the should-quit hook (which is the
  // controller's applyPendingUpdate) runs first, then the shut-down tasks.
  // It is also called from inside that hook while an update is applied, so
  // it must tolerate being entered again during a quit.
  std::function<void()> quit;
  // Registers a function run once at quit, in registration order, each to
  // completion.
  std::function<void(std::function<void()>)> registerShutdownTask;
  // Registers a listener of a custom application event.
  std::function<void(const std::string& name, std::function<void(const std::any& data)>)> onEvent;
  // Emits a custom application event to its listeners; may be called from any
  // thread.
  std::function<void(const std::string& name, std::any data)> emit;
};

// The update-ready event; its data is the staged selfupdate::Release.
inline constexpr std::string_view kUpdateReadyEvent = "updates:ready";

}  // namespace desktop::autoupdate
