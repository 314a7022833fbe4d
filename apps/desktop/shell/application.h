// The application object of the desktop shell: bound services, the page's
// files, the should-quit hook, shut-down tasks, custom events, and the
// windows and tray it makes. A backend (gtk/) implements the *Impl methods;
// make one with desktop::shell::newApplication (platform.h).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apps/desktop/shell/assets.h"
#include "apps/desktop/shell/clipboard.h"
#include "apps/desktop/shell/services.h"
#include "apps/desktop/shell/tray.h"
#include "apps/desktop/shell/window.h"
#include "pkg/base/context.h"
#include "pkg/base/error.h"

namespace desktop::shell {

struct AppSettings {
  std::string name;         // "Fernhollow": window class, notification sender, scheme
  std::string description;  // one line, for the desktop
  std::vector<Service> services;
  AssetTree assets;
  // Asked first on every quit; false stops the quit. Runs on the UI thread.
  std::function<bool()> shouldQuit;
  // Called on the UI thread when a signal starts the quit (SIGINT: a
  // terminal's Ctrl-C; SIGTERM, SIGHUP: the session ends), before the
  // should-quit hook.
  std::function<void()> onQuitSignal;
  // A themed icon name for windows and the tray; empty: the shell's default.
  std::string iconName;
  // The file name of the program that shows the windows, in this program's
  // own folder ("fernhollow-window").
  std::string windowProgram;
};

using EventListener = std::function<void(const json& data)>;

class Application {
 public:
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the main loop on the calling thread (the UI thread, the one that
  // made the application) until the quit ends. Errors: the toolkit cannot
  // start (no display), the settings were unusable (a service failed to
  // register). Called once.
  base::Error run();

  // Quits, from any thread (posted to the UI thread when called elsewhere):
  // asks the should-quit hook and stops if it says no; otherwise runs the
  // shut-down tasks in registration order, each to completion, closes the
  // windows and the tray, and makes run() return. A quit asked while one is
  // under way (for example from inside the should-quit hook) joins it.
  void quit();

  // Registers a task run once at quit, after the should-quit hook. Any thread.
  void onShutdown(std::function<void()> task);

  // Emits a named event: the listeners registered with onEvent run at once on
  // the calling thread, in registration order; then the page receives it (its
  // runtime's on(name, handler)). Any thread.
  void emit(std::string_view name, const json& data = nullptr);
  // Registers a listener for a named event; returns an id for offEvent. Any thread.
  std::uint64_t onEvent(std::string name, EventListener listener);
  void offEvent(std::uint64_t id);

  // Makes a window; the application owns it. UI thread.
  Window& newWindow(WindowSettings settings);
  // Makes the tray entry; the application owns it. UI thread.
  Tray& newTray();
  // The system clipboard. Any thread.
  Clipboard& clipboard() { return clipboardImpl(); }

  // Runs fn on the UI thread: at once when called there, else later from the
  // main loop (also before run() starts it). Any thread.
  void dispatchToUi(std::function<void()> fn);
  bool onUiThread() const { return std::this_thread::get_id() == uiThread_; }

  // The context page calls run with: it ends when a quit has run the
  // shut-down tasks, before the windows close and wait for calls in flight.
  const base::Context& callContext() const { return calls_; }

  const AppSettings& settings() const { return settings_; }
  const std::shared_ptr<const ServiceRegistry>& services() const { return services_; }

 protected:
  // Takes the settings and makes the calling thread the UI thread.
  explicit Application(AppSettings settings);

  // Runs the main loop until stopLoopImpl; returns an error when it cannot run.
  virtual base::Error runImpl() = 0;
  // On the UI thread, after the shut-down tasks: closes windows and tray and
  // makes runImpl return (also when runImpl has not started yet).
  virtual void stopLoopImpl() = 0;
  // Queues fn for the UI thread's main loop. Any thread.
  virtual void postImpl(std::function<void()> fn) = 0;
  // Delivers an event to the page(s). Any thread.
  virtual void emitToPageImpl(std::string_view name, const json& data) = 0;
  virtual std::unique_ptr<Window> newWindowImpl(WindowSettings settings) = 0;
  virtual std::unique_ptr<Tray> newTrayImpl() = 0;
  virtual Clipboard& clipboardImpl() = 0;

  // For backends: the windows and tray made so far (UI thread).
  const std::vector<std::unique_ptr<Window>>& windows() const { return windows_; }
  Tray* tray() const { return tray_.get(); }
  // For backends: true once the quit has closed everything.
  bool stopped() const { return stopped_; }
  // For backend destructors: destroys the windows and the tray while the
  // backend they refer to still exists.
  void destroyWindowsAndTray();

 private:
  struct Listener {
    std::uint64_t id;
    std::string name;
    std::shared_ptr<EventListener> fn;
  };

  void quitOnUi();

  AppSettings settings_;
  std::shared_ptr<const ServiceRegistry> services_;
  base::Error settingsError_;
  base::Context calls_;
  base::CancelFunc cancelCalls_;
  const std::thread::id uiThread_;

  std::mutex mu_;  // guards tasks_, listeners_, nextListener_
  std::vector<std::function<void()>> tasks_;
  std::vector<Listener> listeners_;
  std::uint64_t nextListener_ = 1;

  // UI thread only.
  bool ran_ = false;
  bool quitting_ = false;
  bool stopped_ = false;
  std::vector<std::unique_ptr<Window>> windows_;
  std::unique_ptr<Tray> tray_;
};

}  // namespace desktop::shell
