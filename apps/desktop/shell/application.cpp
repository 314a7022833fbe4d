/*
 * Holds the shell logic that does not depend on a toolkit and leaves the rest to the backend's
 * Impl methods. Work from other threads reaches the UI thread through postImpl, so the quit state
 * needs no lock; tasks and listeners are shared and sit behind mu_. A quit asks the hook, runs the
 * tasks, cancels the page calls' context and only then stops the loop. Callbacks are copied out
 * and run unlocked, so they may call back into the application.
 */
#include "apps/desktop/shell/application.h"

#include <exception>
#include <tuple>
#include <utility>

#include "pkg/base/log.h"

namespace desktop::shell {

namespace {

// Quit must go on whatever one hook does, so exceptions stop here.
template <class F>
void runGuarded(std::string_view what, F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    base::logf("shell: {} failed: {}", what, e.what());
  } catch (...) {
    base::logf("shell: {} failed", what);
  }
}

}  // namespace

Application::Application(AppSettings settings)
    : settings_(std::move(settings)), calls_(base::Context::background()), uiThread_(std::this_thread::get_id()) {
  std::tie(calls_, cancelCalls_) = base::Context::withCancel(base::Context::background());
  auto registry = std::make_shared<ServiceRegistry>();
  for (auto& service : settings_.services) {
    // A constructor cannot return an error, so the first one is kept for run() to report.
    if (base::Error err = registry->add(service); err && !settingsError_) settingsError_ = err;
  }
  // The operations now live in the registry; the settings keep the names only.
  for (auto& service : settings_.services) service.operations.clear();
  services_ = std::move(registry);
}

Application::~Application() = default;

void Application::destroyWindowsAndTray() {
  tray_.reset();
  windows_.clear();
}

base::Error Application::run() {
  if (ran_) return base::newError("the application has already run");
  // Set before the checks below, so a run that fails counts as the one run too.
  ran_ = true;
  if (settingsError_) return settingsError_;
  // A quit before run() has already stopped everything.
  if (stopped_) return {};
  return runImpl();
}

void Application::quit() {
  if (!onUiThread()) {
    postImpl([this] { quitOnUi(); });
    return;
  }
  quitOnUi();
}

void Application::quitOnUi() {
  // quitting_ stays true after an accepted quit, so a nested call from the hook or a task ends
  // here.
  if (quitting_ || stopped_) return;
  quitting_ = true;
  bool proceed = true;
  if (settings_.shouldQuit) {
    // If the hook throws, proceed stays true and the quit goes on.
    runGuarded("should-quit hook", [&] { proceed = settings_.shouldQuit(); });
  }
  if (!proceed) {
    // Lets a later quit ask the hook again.
    quitting_ = false;
    return;
  }
  // Tasks registered while the tasks run (by a task) run too, after the rest.
  for (std::size_t i = 0;; ++i) {
    std::function<void()> task;
    {
      std::lock_guard lock(mu_);
      // The size is read afresh for each index, because a task may have added another.
      if (i >= tasks_.size()) break;
      task = tasks_[i];
    }
    runGuarded("shut-down task", task);
  }
  cancelCalls_();
  stopped_ = true;
  stopLoopImpl();
}

void Application::onShutdown(std::function<void()> task) {
  // An empty function would throw when called.
  if (!task) return;
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
}

void Application::emit(std::string_view name, const json& data) {
  std::vector<std::shared_ptr<EventListener>> matching;
  {
    std::lock_guard lock(mu_);
    for (const auto& l : listeners_) {
      // Shares ownership, so a listener removed during the emit stays alive until its call is
      // over; it may still be called that once.
      if (l.name == name) matching.push_back(l.fn);
    }
  }
  for (const auto& fn : matching) runGuarded("event listener", [&] { (*fn)(data); });
  emitToPageImpl(name, data);
}

std::uint64_t Application::onEvent(std::string name, EventListener listener) {
  std::lock_guard lock(mu_);
  const std::uint64_t id = nextListener_++;
  listeners_.push_back(Listener{id, std::move(name), std::make_shared<EventListener>(std::move(listener))});
  return id;
}

void Application::offEvent(std::uint64_t id) {
  std::lock_guard lock(mu_);
  std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

Window& Application::newWindow(WindowSettings settings) {
  windows_.push_back(newWindowImpl(std::move(settings)));
  return *windows_.back();
}

Tray& Application::newTray() {
  // A second call returns the same tray.
  if (!tray_) tray_ = newTrayImpl();
  return *tray_;
}

void Application::dispatchToUi(std::function<void()> fn) {
  if (onUiThread()) {
    fn();
    return;
  }
  postImpl(std::move(fn));
}

}  // namespace desktop::shell
