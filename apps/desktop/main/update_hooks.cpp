/*
 * Binds the update controller's callbacks to the application and to a listener table kept here,
 * where emit copies the listeners of a name under the lock and then calls them in the order they
 * registered.
 */
#include "apps/desktop/main/update_hooks.h"

#include <utility>

namespace desktop::app {

autoupdate::AppHooks UpdateHooks::hooks() {
  return autoupdate::AppHooks{
      .quit = [this] { app_.quit(); },
      .registerShutdownTask = [this](std::function<void()> task) { app_.onShutdown(std::move(task)); },
      .onEvent =
          [this](const std::string& name, Listener listener) {
            std::lock_guard lock(mu_);
            listeners_[name].push_back(std::move(listener));
          },
      .emit =
          [this](const std::string& name, std::any data) {
            std::vector<Listener> listeners;
            {
              std::lock_guard lock(mu_);
              // Looked up with find, so emitting an unheard name adds no entry.
              if (auto it = listeners_.find(name); it != listeners_.end()) listeners = it->second;
            }
            // Outside the lock: a listener may register another.
            for (const Listener& listener : listeners) listener(data);
          },
  };
}

}  // namespace desktop::app
