// The tray entry as the program makes it, for the end-to-end test under
// Xvfb: label "Fernhollow", the program's menu, and one line printed per
// left click or chosen item; "Quit" ends the loop (exit 0).
#include <windows.h>

#include <cstdio>
#include <memory>

#include "apps/desktop/shell/win32/notify_icon_tray.h"

namespace shell = desktop::shell;

int main() {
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
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  tray.shutdown();
  return 0;
}
