// The Linux backend of the shell's main process: a GLib main loop (no GTK,
// no WebKit: those live in the window process, see window/), the tray entry
// and its menu over GDBus, and the windows as hosts of window processes.
// Internal to gtk/: the rest of the program sees only the neutral interfaces
// (platform.h).
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/shell/application.h"
#include "apps/desktop/shell/bridge.h"
#include "apps/desktop/shell/clipboard.h"
#include "apps/desktop/shell/gtk/app_icon.h"
#include "apps/desktop/shell/gtk/message_channel.h"
#include "apps/desktop/shell/tray.h"
#include "apps/desktop/shell/window.h"
#include "apps/desktop/shell/window_timings.h"
#include "pkg/base/context.h"

namespace desktop::shell::gtk {

class GlibShellApp;
class WindowHost;

// The clipboard of the window process: the page's text goes there, so it
// needs a window process; none running is an error.
class HostClipboard final : public Clipboard {
 public:
  explicit HostClipboard(GlibShellApp& app) : app_(app) {}

 protected:
  base::Error setTextImpl(std::string text) override;

 private:
  GlibShellApp& app_;
};

// The application over a GLib main loop. Made on the main thread.
class GlibShellApp final : public Application {
 public:
  explicit GlibShellApp(AppSettings settings);
  ~GlibShellApp() override;

  // A display exists for window processes to open (checked, not opened:
  // this process never loads a toolkit).
  bool toolkitReady() const { return !initError_; }
  // Queues fn for the main loop; dropped if the application is gone by then. Any thread.
  void post(std::function<void()> fn) { postImpl(std::move(fn)); }
  // The window program: <this program's folder>/<settings().windowProgram>,
  // resolved once at start (an update may replace the files later).
  const std::string& windowProgram() const { return windowProgram_; }
  const WindowTimings& timings() const { return timings_; }
  // Runs a page call for a window process; false when it could not start
  // (too many in flight, or quitting). Any thread.
  bool startCall(std::function<void()> work) { return calls_.start(std::move(work)); }

  // A tray entry exists and a tray host shows it. UI thread.
  bool trayReachable() const;
  // From the tray: the host came or went. UI thread.
  void trayReachabilityChanged(bool reachable);
  // The activation token a tray host handed over (Wayland focus); taken by
  // the next focus(). UI thread.
  void setActivationToken(std::string token) { activationToken_ = std::move(token); }
  std::string takeActivationToken() { return std::exchange(activationToken_, std::string()); }
  // From a window whose close went through.
  void windowDestroyed();
  // From a window host whose process has ended (the quit waits for them).
  void windowProcessEnded();
  // The loop has not run yet: a window process started now is the start's.
  bool starting() const { return loop_ == nullptr; }
  // The window shown at start could not be: run() ends with `err`. UI thread.
  void failRun(base::Error err);
  // Puts text on the clipboard of the running window process. UI thread.
  base::Error setClipboardText(std::string text);
  // A page call has been answered: the heap's free memory goes back to the
  // system a moment later (once for a burst of answers). UI thread.
  void handBackHeapSoon();

 protected:
  base::Error runImpl() override;
  void stopLoopImpl() override;
  void postImpl(std::function<void()> fn) override;
  void emitToPageImpl(std::string_view name, const json& data) override;
  std::unique_ptr<Window> newWindowImpl(WindowSettings settings) override;
  std::unique_ptr<Tray> newTrayImpl() override;
  Clipboard& clipboardImpl() override { return clipboard_; }

 private:
  static gboolean onUnixSignal(gpointer self);
  bool windowProcessesRunning() const;
  // Shows the windows hidden at start unless a tray host shows the entry
  // within WindowTimings::trayWait.
  void showHiddenUnlessTrayShows();

  base::Error initError_;
  base::Error runError_;
  std::string windowProgram_;
  WindowTimings timings_;
  // Checked by posted functions: the object is gone once this expires.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  GMainLoop* loop_ = nullptr;
  bool stopRequested_ = false;
  bool destroying_ = false;
  guint stopTimer_ = 0;
  guint trayWaitTimer_ = 0;
  guint heapTimer_ = 0;
  std::vector<guint> signalSources_;
  std::string activationToken_;
  HostClipboard clipboard_;
  bridge::CallRunner calls_{32};
};

// A window shown by a window process of its own: started when the window is
// shown, ended after it has stayed hidden for the grace period (while a tray
// host can bring it back), started afresh after it crashed.
class WindowHost final : public Window {
 public:
  WindowHost(GlibShellApp& app, WindowSettings settings);
  ~WindowHost() override;

  // Sends an event to the page; dropped while no window process runs (a new
  // page reads its state when it loads). UI thread.
  void deliverEvent(std::string_view name, const json& data);
  // Puts text on the window process's clipboard. UI thread.
  base::Error setClipboardText(std::string text);
  // Starts the window process without showing the window (a later show
  // uses it). UI thread.
  void startProcess() { ensureProcess(); }
  // Shows the window minimised (the tray went away while it was hidden).
  void showMinimised();
  // Asks the window process to end and stops tracking the window (quit). UI thread; idempotent.
  void shutdown();
  bool alive() const { return !closed_; }
  bool processRunning() const { return child_ != nullptr; }
  // The window process's id, 0 when none runs.
  std::int64_t processId() const;

 protected:
  void showImpl() override;
  void focusImpl() override;
  void hideImpl() override;
  void closeImpl() override;
  bool visibleImpl() const override { return visible_; }

 private:
  struct Child;

  // Starts a window process unless one runs; false when it could not start.
  bool ensureProcess();
  // False when the message is too large for the window process to read.
  bool send(const json& message);
  void onMessage(std::uint64_t generation, json message);
  void onCall(std::uint64_t generation, const json& message);
  void onChannelClosed(std::uint64_t generation, const std::string& why);
  void onExited(std::uint64_t generation, GSubprocess* process);
  // Asks the window process to end; kills it if it has not ended in `wait`.
  void endProcess(const char* why, std::chrono::milliseconds wait);
  // Kills a window process that is on its way out, so a new one can start.
  void replaceEnding();
  // The window process has closed its window and stays only to keep a
  // copied text on the clipboard: it is no longer this window's.
  void letGoKeepingClipboard();
  // What every show does first; false when there is nothing to show in.
  bool prepareShow();
  void startGraceTimer();
  void stopGraceTimer();
  void runClose();
  // Gives the settings' onFirstProcess its one answer.
  void answerFirstProcess(base::Error err);

  GlibShellApp& app_;
  std::unique_ptr<Child> child_;
  std::uint64_t generation_ = 0;
  bool visible_ = false;
  bool minimised_ = false;
  bool closed_ = false;
  bool refused_ = false;  // the window program speaks another protocol
  bool firstProcessAnswered_ = false;
  guint graceTimer_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The tray entry as a StatusNotifierItem with a com.canonical.dbusmenu menu.
class SniTray final : public Tray {
 public:
  explicit SniTray(GlibShellApp& app);
  ~SniTray() override;
  // Leaves the session bus (the entry disappears). UI thread; idempotent.
  void shutdown();

 protected:
  void labelChangedImpl() override;
  void menuChangedImpl() override;
  void attentionChangedImpl() override;
  bool reachableImpl() const override { return reachable_; }

 private:
  static void onMethodCall(GDBusConnection*, const char* sender, const char* path, const char* iface,
                           const char* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onGetProperty(GDBusConnection*, const char* sender, const char* path, const char* iface,
                                 const char* property, GError** error, gpointer self);
  static void onNameAcquired(GDBusConnection*, const char* name, gpointer self);
  static void onNameLost(GDBusConnection*, const char* name, gpointer self);
  static void onWatcherAppeared(GDBusConnection*, const char* name, const char* owner, gpointer self);
  static void onWatcherVanished(GDBusConnection*, const char* name, gpointer self);
  static void onRegistered(GObject* source, GAsyncResult* result, gpointer data);

  void itemMethod(const char* method, GVariant* params, GDBusMethodInvocation* invocation);
  void menuMethod(const char* method, GVariant* params, GDBusMethodInvocation* invocation);
  GVariant* itemProperty(std::string_view name) const;
  GVariant* menuProperty(std::string_view name) const;
  GVariant* layout(gint32 parent, GVariant* propertyNames) const;
  void tryRegister();
  void setReachable(bool reachable, const std::string& why);
  void emitSignal(const char* path, const char* iface, const char* name, GVariant* params);
  // A new reference to the icon's pixmaps (a(iiay)).
  GVariant* pixmaps(AppIcon icon) const;

  GlibShellApp& app_;
  GDBusConnection* bus_ = nullptr;
  std::string busName_;
  guint itemRegistration_ = 0;
  guint menuRegistration_ = 0;
  guint ownId_ = 0;
  guint watchId_ = 0;
  bool nameOwned_ = false;
  bool watcherPresent_ = false;
  bool reachable_ = false;
  bool unavailableLogged_ = false;
  mutable GVariant* iconPixmaps_ = nullptr;
  mutable GVariant* attentionPixmaps_ = nullptr;
  // Guards registration replies that arrive after shutdown.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace desktop::shell::gtk
