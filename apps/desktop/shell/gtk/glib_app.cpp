#include <glib-unix.h>
#include <malloc.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "apps/desktop/shell/gtk/backend.h"
#include "pkg/base/log.h"
#include "pkg/base/quote.h"

namespace desktop::shell::gtk {

namespace {

// The program's own folder, from /proc/self/exe.
std::string ownFolder() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) return {};
  gchar* dir = g_path_get_dirname(exe);
  std::string out = dir;
  g_free(dir);
  g_free(exe);
  return out;
}

// How long the quit waits for window processes to end at most (each is
// killed after WindowTimings::quitWait already).
constexpr std::chrono::milliseconds kQuitWait{2500};
// How long after a page call's answer the heap is handed back: time for the
// socket to take the answer, and one trim for the reads of a refresh.
constexpr std::chrono::milliseconds kHeapHandBackDelay{1000};

}  // namespace

GlibShellApp::GlibShellApp(AppSettings settings)
    : Application(std::move(settings)), timings_(windowTimings()), clipboard_(*this) {
  if (!this->settings().name.empty()) g_set_application_name(this->settings().name.c_str());
  const std::string program = this->settings().windowProgram.empty() ? "fernhollow-window" : this->settings().windowProgram;
  const std::string folder = ownFolder();
  windowProgram_ = folder.empty() ? program : folder + "/" + program;
  // The window processes open the display; without one nothing can show.
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display == nullptr || *display == '\0') display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    initError_ = base::newError("cannot open display {}", base::quote(display ? display : ""));
  }
}

GlibShellApp::~GlibShellApp() {
  // Windows and tray refer to this object, so they go first; closing them
  // now is no reason to quit.
  destroying_ = true;
  for (const auto& w : windows()) static_cast<WindowHost&>(*w).shutdown();
  if (auto* t = static_cast<SniTray*>(tray())) t->shutdown();
  destroyWindowsAndTray();
  calls_.stop();
  alive_.reset();
  for (guint id : signalSources_) g_source_remove(id);
  if (stopTimer_ != 0) g_source_remove(stopTimer_);
  if (trayWaitTimer_ != 0) g_source_remove(trayWaitTimer_);
  if (heapTimer_ != 0) g_source_remove(heapTimer_);
  if (loop_) g_main_loop_unref(loop_);
}

gboolean GlibShellApp::onUnixSignal(gpointer selfPtr) {
  auto* self = static_cast<GlibShellApp*>(selfPtr);
  if (self->settings().onQuitSignal) self->settings().onQuitSignal();
  self->quit();
  return G_SOURCE_CONTINUE;
}

base::Error GlibShellApp::runImpl() {
  if (initError_) return initError_;
  // Session logout sends SIGTERM, a terminal Ctrl-C SIGINT, a terminal that
  // goes away SIGHUP: each quits the normal way.
  for (const int sig : {SIGTERM, SIGINT, SIGHUP})
    signalSources_.push_back(g_unix_signal_add(sig, &GlibShellApp::onUnixSignal, this));
  if (!runError_) {
    for (const auto& w : windows()) {
      if (!w->settings().hiddenAtStart) w->show();
    }
  }
  if (runError_) {
    for (guint id : signalSources_) g_source_remove(id);
    signalSources_.clear();
    return runError_;
  }
  showHiddenUnlessTrayShows();
  loop_ = g_main_loop_new(nullptr, FALSE);
  if (!stopRequested_ || windowProcessesRunning()) g_main_loop_run(loop_);
  for (guint id : signalSources_) g_source_remove(id);
  signalSources_.clear();
  // Every page call has seen the quit's cancelled context; wait for them.
  calls_.stop();
  return runError_;
}

void GlibShellApp::failRun(base::Error err) {
  if (!runError_) runError_ = std::move(err);
  // Before the loop runs, runImpl returns the error itself.
  if (loop_) quit();
}

void GlibShellApp::showHiddenUnlessTrayShows() {
  const auto& all = windows();
  if (std::none_of(all.begin(), all.end(), [](const auto& w) { return w->settings().hiddenAtStart; })) return;
  trayWaitTimer_ = g_timeout_add(static_cast<guint>(timings_.trayWait.count()), [](gpointer selfPtr) -> gboolean {
    auto* self = static_cast<GlibShellApp*>(selfPtr);
    self->trayWaitTimer_ = 0;
    if (self->stopped() || self->trayReachable()) return G_SOURCE_REMOVE;
    // Hidden in a tray nobody shows, the window could not be reached.
    for (const auto& w : self->windows()) {
      auto& window = static_cast<WindowHost&>(*w);
      if (!window.alive() || window.visible()) continue;
      base::logf("shell: no tray shows the entry; showing the window hidden at start");
      window.show();
    }
    return G_SOURCE_REMOVE;
  }, this);
}

bool GlibShellApp::windowProcessesRunning() const {
  for (const auto& w : windows()) {
    if (static_cast<WindowHost&>(*w).processRunning()) return true;
  }
  return false;
}

void GlibShellApp::stopLoopImpl() {
  for (const auto& w : windows()) static_cast<WindowHost&>(*w).shutdown();
  if (auto* t = static_cast<SniTray*>(tray())) t->shutdown();
  stopRequested_ = true;
  if (!windowProcessesRunning()) {
    if (loop_) g_main_loop_quit(loop_);
    return;
  }
  // The loop runs on until the window processes have ended (each one is
  // killed after its own wait), bounded in any case.
  stopTimer_ = g_timeout_add(static_cast<guint>(kQuitWait.count()), [](gpointer selfPtr) -> gboolean {
    auto* self = static_cast<GlibShellApp*>(selfPtr);
    self->stopTimer_ = 0;
    if (self->loop_) g_main_loop_quit(self->loop_);
    return G_SOURCE_REMOVE;
  }, this);
}

void GlibShellApp::windowProcessEnded() {
  if (!stopRequested_ || windowProcessesRunning()) return;
  if (stopTimer_ != 0) g_source_remove(std::exchange(stopTimer_, 0));
  if (loop_) g_main_loop_quit(loop_);
}

void GlibShellApp::postImpl(std::function<void()> fn) {
  struct Posted {
    std::weak_ptr<int> alive;
    std::function<void()> fn;
  };
  // An idle source on the global default context, which the main loop runs.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        if (!posted->alive.expired()) posted->fn();
        return G_SOURCE_REMOVE;
      },
      new Posted{alive_, std::move(fn)}, [](gpointer data) { delete static_cast<Posted*>(data); });
}

void GlibShellApp::emitToPageImpl(std::string_view name, const json& data) {
  dispatchToUi([this, name = std::string(name), data] {
    for (const auto& w : windows()) static_cast<WindowHost&>(*w).deliverEvent(name, data);
  });
}

std::unique_ptr<Window> GlibShellApp::newWindowImpl(WindowSettings settings) {
  auto host = std::make_unique<WindowHost>(*this, std::move(settings));
  // A window shown at start gets its process now rather than when the loop
  // runs: loading GTK and WebKit takes most of the start, and the rest of
  // the application's set-up can run beside it. So does one hidden at start
  // that waits for its window program's answer.
  const WindowSettings& s = host->settings();
  if (s.hiddenAtStart ? static_cast<bool>(s.onFirstProcess) : loop_ == nullptr) host->startProcess();
  return host;
}

std::unique_ptr<Tray> GlibShellApp::newTrayImpl() { return std::make_unique<SniTray>(*this); }

bool GlibShellApp::trayReachable() const { return tray() != nullptr && tray()->reachable(); }

void GlibShellApp::trayReachabilityChanged(bool reachable) {
  if (reachable || stopped()) return;
  // A window hidden to a tray that has gone could not be reached again.
  for (const auto& w : windows()) {
    auto& window = static_cast<WindowHost&>(*w);
    if (window.alive() && !window.visible()) window.showMinimised();
  }
}

void GlibShellApp::windowDestroyed() {
  if (stopped() || destroying_) return;
  for (const auto& w : windows()) {
    if (static_cast<WindowHost&>(*w).alive()) return;
  }
  // The last window closed for good (no hook cancelled): nothing is left to
  // show, so the application quits.
  quit();
}

void GlibShellApp::handBackHeapSoon() {
  if (heapTimer_ != 0) return;
  // Reading a fleet of thousands of machines leaves tens of MiB free in the
  // heap (in the page calls' threads' arenas as well), which the allocator
  // would keep for good.
  heapTimer_ = g_timeout_add(static_cast<guint>(kHeapHandBackDelay.count()), [](gpointer selfPtr) -> gboolean {
    static_cast<GlibShellApp*>(selfPtr)->heapTimer_ = 0;
    malloc_trim(0);
    return G_SOURCE_REMOVE;
  }, this);
}

base::Error GlibShellApp::setClipboardText(std::string text) {
  for (const auto& w : windows()) {
    auto& window = static_cast<WindowHost&>(*w);
    if (window.processRunning()) return window.setClipboardText(std::move(text));
  }
  return base::newError("the clipboard is not available while no window is open");
}

base::Error HostClipboard::setTextImpl(std::string text) {
  if (!app_.toolkitReady()) return base::newError("the clipboard is not available without a display");
  if (!app_.onUiThread()) {
    app_.dispatchToUi([this, text = std::move(text)]() mutable {
      if (base::Error err = app_.setClipboardText(std::move(text))) base::logf("shell: {}", err.message());
    });
    return {};
  }
  return app_.setClipboardText(std::move(text));
}

}  // namespace desktop::shell::gtk
