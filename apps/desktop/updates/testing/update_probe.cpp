// A small program that updates itself the way the desktop app does, for the
// end-to-end update tests. It is built as 0.0.4 and as 0.0.5.
//
// Environment: FH_PROBE_REPORT (a file that gets "started <version>" per run),
// FH_PROBE_FINAL_VERSION (a run of that version only reports and ends),
// FH_PROBE_QUIT_BY_SIGNAL (when "1", its quit applies an update as a quit by
// signal does: without starting the new version), and the program's own
// FERNHOLLOW_UPDATE_URL, FERNHOLLOW_CA_BUNDLE, XDG_CACHE_HOME. A run reports
// that it is up at once (it has no loop to wait for), checks once, and quits:
// through the restart of the notice when an update was staged, directly
// otherwise. Like the app, it answers --version and checks a new version left
// unconfirmed when it starts.
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "apps/desktop/internal/buildinfo/version.h"
#include "apps/desktop/internal/updatenotice/session.h"
#include "apps/desktop/internal/updatenotice/state.h"
#include "apps/desktop/updates/controller.h"
#include "apps/desktop/updates/engine/health.h"
#include "apps/desktop/updates/engine/platform.h"
#include "apps/desktop/updates/engine/swap.h"
#include "pkg/base/env.h"
#include "pkg/base/log.h"

namespace {

// The quit sequence of the desktop shell, without a window: the should-quit
// hook, then the shut-down tasks once, in order; events reach their
// listeners at once.
class ProbeApp {
 public:
  void setShouldQuit(std::function<bool()> hook) { shouldQuit_ = std::move(hook); }

  void quit() {
    if (shouldQuit_ && !shouldQuit_()) return;
    if (quitting_) return;
    quitting_ = true;
    for (auto& task : tasks_) task();
  }

  desktop::autoupdate::AppHooks hooks() {
    return desktop::autoupdate::AppHooks{
        .quit = [this] { quit(); },
        .registerShutdownTask =
            [this](std::function<void()> task) { tasks_.push_back(std::move(task)); },
        .onEvent =
            [this](const std::string& name, std::function<void(const std::any&)> listener) {
              std::lock_guard lock(mu_);
              listeners_[name].push_back(std::move(listener));
            },
        .emit =
            [this](const std::string& name, std::any data) {
              std::vector<std::function<void(const std::any&)>> listeners;
              {
                std::lock_guard lock(mu_);
                listeners = listeners_[name];
              }
              for (auto& listener : listeners) listener(data);
            },
    };
  }

 private:
  std::function<bool()> shouldQuit_;
  bool quitting_ = false;
  std::vector<std::function<void()>> tasks_;
  std::mutex mu_;
  std::map<std::string, std::vector<std::function<void(const std::any&)>>> listeners_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool relaunch = base::env::lookup(desktop::selfupdate::kHealthFdVar).has_value();
  if (auto code = desktop::selfupdate::runSwapIfRequested()) return *code;

  const std::string version(desktop::buildinfo::Version());
  if (argc > 1 && std::string(argv[1]) == "--version") {
    std::cout << "probe " << version << '\n';
    return 0;
  }
  if (auto self = desktop::selfupdate::runningExecutable(); self && !relaunch) {
    if (auto code = desktop::selfupdate::checkUnconfirmedPair(*self, {})) return *code;
  }
  {
    std::ofstream report(base::env::get("FH_PROBE_REPORT"), std::ios::app | std::ios::binary);
    report << "started " << version << '\n';
  }
  desktop::selfupdate::reportStarted();
  if (base::env::get("FH_PROBE_FINAL_VERSION") == version) return 0;

  ProbeApp app;
  auto notice = std::make_shared<desktop::updatenotice::State>();
  desktop::autoupdate::UpdateSettings settings = desktop::autoupdate::buildSettings();
  // The probe runs its one check itself, so the timer never fires.
  settings.firstCheck = std::chrono::hours(1);
  desktop::autoupdate::UpdateController controller =
      desktop::autoupdate::configureUpdates(app.hooks(), notice, settings);
  if (!controller.enabled()) return 3;
  const auto relaunchAfter = base::env::get("FH_PROBE_QUIT_BY_SIGNAL") == "1"
                                 ? desktop::selfupdate::Relaunch::No
                                 : desktop::selfupdate::Relaunch::Yes;
  app.setShouldQuit(
      [controller, relaunchAfter] { return controller.applyPendingUpdate(relaunchAfter); });
  notice->OnRestart([&app] { app.quit(); });

  controller.checkAndStage(base::Context::background());
  desktop::updatenotice::Session session(notice);
  if (session.PendingUpdate()) {
    session.RestartForUpdate();
  } else {
    app.quit();
  }
  // Tests wait for this line to know a run (maybe one the swap started) ended.
  base::logf("probe: {} done", version);
  return 0;
}
