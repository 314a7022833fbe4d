// Fernhollow's entry point: builds every long-lived object once, in a fixed
// order, hands the page its four services, makes the window and the tray
// entry, and runs the shell's loop until the user quits.
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "apps/desktop/internal/autostart/session.h"
#include "apps/desktop/internal/fleet/service.h"
#include "apps/desktop/internal/fleet/session.h"
#include "apps/desktop/internal/issues/poller.h"
#include "apps/desktop/internal/issues/service.h"
#include "apps/desktop/internal/issues/session.h"
#include "apps/desktop/internal/issues/watcher.h"
#include "apps/desktop/internal/notify/hold_action.h"
#include "apps/desktop/internal/notify/notifier.h"
#include "apps/desktop/internal/prefs/platform.h"
#include "apps/desktop/internal/prefs/session.h"
#include "apps/desktop/internal/prefs/store.h"
#include "apps/desktop/internal/profileclient/credentials_stamp.h"
#include "apps/desktop/internal/updatenotice/session.h"
#include "apps/desktop/internal/updatenotice/state.h"
#include "apps/desktop/internal/viewstate/shown.h"
#include "apps/desktop/internal/viewstate/store.h"
#include "apps/desktop/internal/wakeup/monitor.h"
#include "apps/desktop/main/bound_services.h"
#include "apps/desktop/main/command_line.h"
#include "apps/desktop/main/relaunch_check.h"
#include "apps/desktop/main/single_start.h"
#include "apps/desktop/main/tray_attention.h"
#include "apps/desktop/main/update_hooks.h"
#include "apps/desktop/shell/platform.h"
#include "apps/desktop/updates/controller.h"
#include "apps/desktop/updates/engine/health.h"
#include "apps/desktop/updates/engine/swap.h"
#include "pkg/base/context.h"
#include "pkg/base/http.h"
#include "pkg/base/log.h"

namespace shell = desktop::shell;
namespace fleet = desktop::fleet;
namespace issues = desktop::issues;
namespace notify = desktop::notify;
namespace prefs = desktop::prefs;
namespace profileclient = desktop::profileclient;
namespace updatenotice = desktop::updatenotice;
namespace autoupdate = desktop::autoupdate;
namespace app = desktop::app;
namespace autostart = desktop::autostart;

int main(int argc, char** argv) {
  shell::useStartingConsole();
  shell::tuneAllocator();
  // A process started to finish an update does only that. (Whether a swap
  // started this run is read first: the swap's variable is taken away.)
  const bool relaunch = app::relaunchedAfterUpdate();
  if (std::optional<int> code = desktop::selfupdate::runSwapIfRequested()) return *code;

  // The command line, then the running copy if there is one: both before
  // anything loads GTK, so they work without a display.
  const app::CommandLine commandLine = app::parseCommandLine(app::argumentsAfterName(argc, argv));
  if (std::optional<int> code = app::answerWithoutDesktop(commandLine, std::cout, std::cerr)) return *code;
  // A new version that a quit by signal put in place without starting it is
  // checked now: this process starts it and watches it come up, as the swap
  // would have.
  if (commandLine.action == app::Action::Run && !relaunch) {
    if (std::optional<int> code = app::checkUnconfirmedUpdate(argc, argv)) return *code;
  }
  std::unique_ptr<shell::SingleInstance> instance;
  if (std::optional<int> code = app::settleWithRunningCopy(commandLine, relaunch, instance, std::cerr)) return *code;
  shell::leaveStartingConsole();

  // 1. Slots filled in steps 17 and 18; the closures below read them when
  //    they run, which is after both are filled.
  std::optional<autoupdate::UpdateController> controllerSlot;
  std::shared_ptr<notify::Notifier> notifierSlot;

  // 2–3. The preference store and the one identity function over it.
  const std::shared_ptr<prefs::Store> store = prefs::Store::Open();
  const auto identity = [store] { return store->Identity(); };

  // 4–5. Machine-service clients and the fleet session.
  fleet::ClientCache fleetClients(identity, &fleet::newProfileService, &profileclient::CredentialsStamp);
  fleet::Session fleetSession(fleetClients);

  // 6. What the window offers about a staged update.
  const auto updateNotice = std::make_shared<updatenotice::State>();

  // 7–8. Issue-feed clients and the poller.
  issues::ClientCache issueClients(identity, &issues::newProfileFeed, &profileclient::CredentialsStamp);
  issues::Poller poller(issueClients);

  // 9. The watcher: reads through the poller, announces through the notifier.
  //    Each read also sets the tray's attention state.
  app::TrayAttention trayAttention;
  const auto watcher = std::make_shared<issues::Watcher>(
      [&poller, &trayAttention](const base::Context& ctx) {
        auto open = poller.Open(ctx);
        if (open) trayAttention.update(*open);
        return open;
      },
      [&notifierSlot](const issues::Issue& issue) {
        if (notifierSlot) notifierSlot->Announce(issue);
      },
      issues::Watcher::ConfiguredPeriod());

  // 10–13. The page's four services, in order. What they answer the page is
  //        kept, so a page loaded afresh starts from it.
  desktop::viewstate::Shown shown;
  shell::AppSettings settings;
  settings.services.push_back(app::fleetService(fleetSession, shown));
  const issues::Session issuesSession(watcher);
  settings.services.push_back(app::issuesService(issuesSession, shown));
  const updatenotice::Session noticeSession(updateNotice);
  settings.services.push_back(app::updateNoticeService(noticeSession, shown));
  const prefs::Session prefsSession(
      store, prefs::Errors{
                 .Fleet =
                     [&fleetSession] {
                       const fleet::ListFailure failure = fleetSession.LastFailure();
                       return prefs::FleetFailure{failure.Message, failure.At};
                     },
                 .Issues = [&poller] { return poller.LastError(); },
                 .Signing = [&fleetSession] { return fleetSession.LastAttempt(); },
             });
  settings.services.push_back(app::prefsService(prefsSession, shown));
  autostart::Session autostartSession = autostart::Session::ForThisProgram(prefs::platform::userConfigDir(), prefs::platform::executablePath());
  settings.services.push_back(app::autostartService(autostartSession));
  // What the window showed, so a page loaded afresh opens as it was left.
  desktop::viewstate::Store viewState;
  settings.services.push_back(app::viewStateService(viewState, shown));

  // 14–15. The application settings; the page's files live in the window program.
  settings.windowProgram = "fernhollow-window";
  settings.name = "Fernhollow";
  settings.description = "Start and stop your Fernhollow machines";
  settings.iconName = "fernhollow";
  // A quit by signal (a terminal's Ctrl-C, the session's end) applies a
  // staged update but does not reopen the app into a closing session.
  bool quitBySignal = false;
  settings.onQuitSignal = [&quitBySignal] { quitBySignal = true; };
  settings.shouldQuit = [&controllerSlot, &quitBySignal] {
    return controllerSlot ? controllerSlot->applyPendingUpdate(quitBySignal ? desktop::selfupdate::Relaunch::No
                                                                            : desktop::selfupdate::Relaunch::Yes)
                          : true;
  };

  // 16. The application, and its window right away: the window's process
  //     loads GTK and WebKit while the rest is set up.
  //     After an update, this run is up for the swap once that window's
  //     program has said hello; one that cannot be used ends the run.
  const std::unique_ptr<shell::Application> application = shell::newApplication(std::move(settings));
  const app::RelaunchCheck relaunchCheck(relaunch, &desktop::selfupdate::reportStarted,
                                         [&application] { application->quit(); });
  //     A --background start (login) keeps it hidden in the tray, and then
  //     starts no window process until it is shown (unless the relaunch
  //     check needs one).
  shell::WindowSettings windowSettings{"main", "Fernhollow", 900, 620, "/", commandLine.background};
  windowSettings.onFirstProcess = relaunchCheck.windowAnswer();
  shell::Window& window = application->newWindow(std::move(windowSettings));

  // The page's first call lists the machines: the client it needs is built
  // while the window process starts.
  std::jthread prepareFleet([&fleetSession] { fleetSession.Prepare(); });

  // 17. Notifications, whose button holds a machine for an hour. The hold
  //     runs on the notification service's response task, which that
  //     service's shut-down waits for, so the quit ends a hold still waiting
  //     on the network first.
  auto [holdCtx, stopHolds] = base::Context::withCancel(base::Context::background());
  application->onShutdown(stopHolds);
  notifierSlot = notify::Notifier::New(
      *application, shell::newNotificationService("Fernhollow"),
      [&fleetSession, &trayAttention, ctx = holdCtx](const std::string& machineId) {
        if (notify::holdFromNotification(fleetSession, machineId, ctx)) trayAttention.held(machineId);
      });

  // 18. Self-update; absent when this build or this copy cannot update.
  app::UpdateHooks updateHooks(*application);
  if (autoupdate::UpdateController controller = autoupdate::configureUpdates(updateHooks.hooks(), updateNotice);
      controller.enabled()) {
    controllerSlot = controller;
  }

  // 19. The page's "restart to update" is a quit.
  updateNotice->OnRestart([&application] { application->quit(); });

  // 20–21. The watcher's task, which the quit ends.
  auto [watchCtx, stopWatching] = base::Context::withCancel(base::Context::background());
  application->onShutdown(stopWatching);
  std::jthread watcherTask([watcher, ctx = watchCtx] { watcher->Run(ctx); });

  // After a resume or a network change the pooled connections are likely
  // dead, and a stopping-soon warning should not wait for the next tick.
  desktop::wakeup::Monitor wakeMonitor([watcher](const std::string& why) {
    base::logf("wakeup: {}; dropping idle connections and reading the issue feed", why);
    base::defaultHttpClient()->closeIdleConnections();
    watcher->Wake();
  });
  wakeMonitor.Start();
  application->onShutdown([&wakeMonitor] { wakeMonitor.Stop(); });

  // 23. The tray entry; a left click brings the window forward.
  shell::Tray& tray = application->newTray();
  tray.setLabel("Fernhollow");
  const auto openWindow = [&window] {
    window.show();
    window.focus();
  };
  tray.onClick(openWindow);

  // 24. Preferences: the window, then the page's Preferences view.
  //     The view is recorded first, so a page that loads after this opens
  //     Preferences even if the event reaches no page.
  const auto openPreferences = [&window, &application, &viewState] {
    viewState.openView("preferences");
    window.show();
    window.focus();
    application->emit("preferences:open");
  };

  // 25–26. The menu.
  auto menu = std::make_shared<shell::Menu>();
  menu->addItem("Open Fernhollow").onClick(openWindow);
  menu->addItem("Preferences").onClick(openPreferences);
  if (controllerSlot) {
    menu->addItem("Check for Updates").onClick([&controllerSlot] { controllerSlot->checkNow(); });
  }
  menu->addSeparator();
  menu->addItem("Quit").onClick([&application] { application->quit(); });
  tray.setMenu(menu);
  trayAttention.attach(*application, tray);
  application->onShutdown([&trayAttention] { trayAttention.detach(); });

  // Later starts ask this copy to show itself, open Preferences or quit.
  instance->onRequest([&](shell::InstanceRequest request) {
    switch (request) {
      case shell::InstanceRequest::Show:
        openWindow();
        break;
      case shell::InstanceRequest::ShowPreferences:
        openPreferences();
        break;
      case shell::InstanceRequest::Quit:
        application->quit();
        break;
    }
  });
  if (commandLine.preferences) openPreferences();

  // 27. Closing the window only hides it; the app lives on in the tray.
  window.onClosing([&window](shell::ClosingEvent& event) {
    window.hide();
    event.cancel();
  });

  // 28. Run until the quit.
  const base::Error err = application->run();
  instance->onRequest(nullptr);
  // A loop that could not run saw no quit: run the quit's shut-down tasks
  // now, so the update controller and the watcher stop too.
  if (err) application->quit();
  // The quit ended the watcher's context; its last read stops before the
  // objects it uses go away.
  watcherTask.join();
  if (err) {
    base::logf("{}", err.message());
    return 1;
  }
  return relaunchCheck.exitStatus();
}
