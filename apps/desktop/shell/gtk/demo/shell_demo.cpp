// A small program that shows the shell working: a window with a page whose
// bridge calls reach two dummy services, a tray entry with a menu, desktop
// notifications with an action, shut-down tasks and quit.
//
// It prints "demo: ..." lines on standard output for the headless test.
// With SHELL_DEMO_CONTROL=1 it reads commands on standard input, one a line:
//   notify <id> <machineId>   a notification with the "hold" action
//   notify-plain <id>         a notification without actions
//   emit <name>               an event to the page
//   close | hide | show       the window, as its close button, hide(), show()+focus()
//   quit                      the application's quit
// With SHELL_DEMO_PAGE_DIR=<dir> its window program (shell_demo_window, beside
// it) serves index.html, style.css, app.js and app.js.map from that folder (the
// real page) and this program answers its reads with dummy data, instead of
// its own test page.
#include <glib-unix.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "apps/desktop/shell/platform.h"
#include "pkg/base/log.h"

namespace {

using desktop::shell::json;
namespace shell = desktop::shell;

void say(const std::string& line) {
  std::cout << "demo: " << line << std::endl;  // flushed: a test reads it live
}

// Milliseconds since the process started, from the kernel's start time.
double millisSinceProcessStart() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long start = 0;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 22) start = std::stoull(field);
  }
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  return (uptime - static_cast<double>(start) / static_cast<double>(sysconf(_SC_CLK_TCK))) * 1000.0;
}

std::vector<shell::Service> demoServices(shell::Application*& app) {
  const std::string pkg = "fernhollow/desktop/internal/demo";
  shell::Service demo{pkg, "Session", {}};
  demo.operations.emplace_back("Echo", shell::op<std::string>([](std::string text) {
    return base::Result<json>(text);
  }));
  demo.operations.emplace_back("Mirror", shell::op<json>([](json value) { return base::Result<json>(std::move(value)); }));
  demo.operations.emplace_back("Add", shell::op<std::int64_t, std::int64_t>([](std::int64_t a, std::int64_t b) {
    return base::Result<json>(a + b);
  }));
  demo.operations.emplace_back("Fail", shell::op<>([] { return base::newError("the demo service failed on purpose"); }));
  demo.operations.emplace_back("Slow", shell::op<int>([](int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return base::Result<json>(ms);
  }));
  demo.operations.emplace_back("Report", shell::op<json>([](json report) -> base::Error {
    say("page report " + report.dump());
    return {};
  }));
  demo.operations.emplace_back("Quit", shell::op<>([&app]() -> base::Error {
    app->quit();  // from a bridge worker: the quit is posted to the UI thread
    return {};
  }));

  shell::Service clock{"fernhollow/desktop/internal/clock", "Session", {}};
  clock.operations.emplace_back("Now", shell::op<>([] {
    return base::Result<json>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
  }));
  return {demo, clock};
}

// Dummy answers for the real page's reads, so it shows something.
std::vector<shell::Service> realPageServices() {
  const std::string base = "fernhollow/desktop/internal/";
  const json machines = json::array(
      {json{{"id", "m-1"}, {"name", "build-runner"}, {"location", "eu-west"}, {"state", "running"}, {"label", "Running"}},
       json{{"id", "m-2"}, {"name", "gpu-box"}, {"location", "us-east"}, {"state", "stopped"}, {"label", "Stopped"}}});
  const auto constant = [](json value) { return shell::op<>([value] { return base::Result<json>(value); }); };
  const auto done = shell::op<std::string>([](const std::string&) -> base::Error { return {}; });
  shell::Service fleet{base + "fleet", "Session",
                       {{"Machines", constant(machines)},
                        {"Start", done},
                        {"Stop", done},
                        {"ReleaseHold", done},
                        {"Hold", shell::op<std::string, int>([](const std::string&, int) { return base::Result<json>(nullptr); })}}};
  shell::Service issues{base + "issues", "Session",
                        {{"Issues", constant(json{{"issues", json::array()}, {"polled", true}})}}};
  shell::Service notice{base + "updatenotice", "Session",
                        {{"PendingUpdate", constant(nullptr)}, {"RestartForUpdate", constant(nullptr)}}};
  shell::Service prefs{base + "prefs", "Session",
                       {{"Status", constant(json{{"profile", "default"}, {"region", "eu-west"}, {"refused", false}})}}};
  return {fleet, issues, notice, prefs};
}

struct Control {
  shell::Application* app = nullptr;
  shell::Window* window = nullptr;
  shell::NotificationService* notifications = nullptr;
  std::string pending;
};

void command(Control& c, const std::string& line) {
  std::istringstream in(line);
  std::string verb, a, b;
  in >> verb >> a >> b;
  if (verb == "notify" || verb == "notify-plain") {
    shell::Notification n{a, "gpu-box: Stopping soon", "", "Idle for 55 minutes <b>&</b> about to stop",
                          {{"machineId", b}}, verb == "notify" ? "fernhollow.demo" : ""};
    // From a thread of its own, as the watcher task would.
    std::thread([svc = c.notifications, n, plain = verb == "notify-plain"] {
      const base::Error err = plain ? svc->send(n) : svc->sendWithActions(n);
      say(err ? "notify failed: " + err.message() : "notified " + n.id);
    }).detach();
  } else if (verb == "emit") {
    c.app->emit(a, json{{"from", "stdin"}});
  } else if (verb == "close") {
    c.window->close();
  } else if (verb == "hide") {
    c.window->hide();
  } else if (verb == "show") {
    c.window->show();
    c.window->focus();
  } else if (verb == "quit") {
    c.app->quit();
  } else if (!verb.empty()) {
    say("unknown command " + verb);
  }
}

gboolean onStdin(gint fd, GIOCondition condition, gpointer data) {
  auto& c = *static_cast<Control*>(data);
  char buf[512];
  const ssize_t n = (condition & G_IO_IN) ? ::read(fd, buf, sizeof buf) : 0;
  if (n <= 0) return G_SOURCE_REMOVE;
  c.pending.append(buf, static_cast<std::size_t>(n));
  for (auto nl = c.pending.find('\n'); nl != std::string::npos; nl = c.pending.find('\n')) {
    command(c, c.pending.substr(0, nl));
    c.pending.erase(0, nl + 1);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  shell::Application* appRef = nullptr;
  const char* pageDir = std::getenv("SHELL_DEMO_PAGE_DIR");

  shell::AppSettings settings;
  settings.name = "Fernhollow";
  settings.description = "Start and stop your Fernhollow machines";
  settings.services = pageDir ? realPageServices() : demoServices(appRef);
  settings.windowProgram = "shell_demo_window";
  settings.shouldQuit = [] {
    say("should-quit asked");
    return true;
  };
  auto app = shell::newApplication(std::move(settings));
  appRef = app.get();
  const auto stamp = [](const char* what) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %.0f ms after process start", what, millisSinceProcessStart());
    say(text);
  };
  stamp("application made");

  auto notifications = shell::newNotificationService("Fernhollow");
  if (base::Error err = notifications->startup()) {
    base::logf("notifications: unavailable, continuing without them: {}", err.message());
  } else {
    app->onShutdown([&] {
      say("shut-down task: notifications");
      if (base::Error e = notifications->shutdown()) base::logf("notifications: shutdown: {}", e.message());
    });
    if (base::Error e = notifications->registerCategory({"fernhollow.demo", {{"hold", "Keep Running 1 Hour"}}})) {
      base::logf("notifications: could not register the Hold action: {}", e.message());
    }
    notifications->onResponse([](const shell::NotificationResponse& r) {
      say("notification response id=" + r.notificationId + " action=" + r.actionId + " data=" + json(r.data).dump());
    });
  }
  app->onShutdown([] {
    // Slow on purpose: the next task must wait for this one.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    say("shut-down task: first");
  });
  app->onShutdown([] { say("shut-down task: second"); });

  stamp("notifications started");
  shell::Window& window = app->newWindow({"main", "Fernhollow", 900, 620, "/", false});
  window.onClosing([&window](shell::ClosingEvent& e) {
    say("closing hook");
    window.hide();
    e.cancel();
  });
  window.onLoadFinished([] {
    char text[64];
    std::snprintf(text, sizeof text, "load-finished %.0f ms after process start", millisSinceProcessStart());
    say(text);
  });

  stamp("window made");
  shell::Tray& tray = app->newTray();
  tray.setLabel("Fernhollow");
  tray.onClick([&window] {
    say("tray clicked");
    window.show();
    window.focus();
  });
  auto menu = std::make_shared<shell::Menu>();
  menu->addItem("Open Fernhollow").onClick([&window] {
    window.show();
    window.focus();
  });
  menu->addItem("Preferences").onClick([&] {
    window.show();
    window.focus();
    app->emit("preferences:open");
  });
  menu->addSeparator();
  menu->addItem("Quit").onClick([&] { app->quit(); });
  tray.setMenu(menu);

  stamp("wired");
  Control control{app.get(), &window, notifications.get(), {}};
  const char* controlled = std::getenv("SHELL_DEMO_CONTROL");
  if (controlled && std::string(controlled) == "1") {
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &onStdin, &control);
  }

  if (base::Error err = app->run()) {
    base::logf("{}", err.message());
    return 1;
  }
  say("run returned");
  return 0;
}
