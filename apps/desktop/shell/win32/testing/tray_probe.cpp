// The tray entry as the program makes it, for the end-to-end test under
// Xvfb: label "Fernhollow", the program's menu, and one line printed per
// left click or chosen item; "Quit" ends the loop (exit 0). With --warning
// it also sends a stopping-soon warning through the notification service
// (a balloon, and "Keep Running 1 Hour" in the menu) and prints each
// response.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "apps/desktop/shell/platform.h"
#include "apps/desktop/shell/win32/notify_icon_tray.h"

namespace shell = desktop::shell;

int main(int argc, char** argv) {
  const bool warning = argc > 1 && std::strcmp(argv[1], "--warning") == 0;
  const auto say = [](const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
  };
  shell::win32::NotifyIconTray tray;
  tray.setLabel("Fernhollow");
  tray.onClick([&] { say("click"); });
  auto menu = std::make_shared<shell::Menu>();
  menu->addItem("Open Fernhollow").onClick([&] { say("open"); });
  menu->addItem("Preferences").onClick([&] { say("preferences"); });
  menu->addSeparator();
  menu->addItem("Quit").onClick([&] {
    say("quit");
    PostQuitMessage(0);
  });
  tray.setMenu(menu);
  say(tray.reachable() ? "ready" : "unreachable");
  const std::unique_ptr<shell::NotificationService> notifications = shell::newNotificationService("Fernhollow");
  if (warning) {
    notifications->onResponse([&](const shell::NotificationResponse& r) {
      const auto machine = r.data.find("machineId");
      const std::string line = "response " + r.actionId + " " + r.notificationId + " machineId=" +
                               (machine != r.data.end() ? machine->second.get<std::string>() : "");
      say(line.c_str());
    });
    if (notifications->startup() ||
        notifications->registerCategory({"fernhollow.machine-stopping-soon", {{"hold", "Keep Running 1 Hour"}}})) {
      say("notifications failed");
      return 1;
    }
    shell::Notification n;
    n.id = "w#1";
    n.title = "build-box: Machine stopping soon";
    n.body = "build-box stops in 10 minutes because it is idle.";
    n.data["machineId"] = "m-1";
    n.categoryId = "fernhollow.machine-stopping-soon";
    tray.setAttention(true);
    say(notifications->sendWithActions(n) ? "warning failed" : "warned");
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  notifications->shutdown();
  tray.shutdown();
  return 0;
}
