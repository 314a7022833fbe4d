// The GTK 3 + WebKitGTK + GDBus backend of the shell. Internal to gtk/:
// the rest of the program sees only the neutral interfaces (platform.h).
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/shell/application.h"
#include "apps/desktop/shell/bridge.h"
#include "apps/desktop/shell/gtk/app_icon.h"
#include "apps/desktop/shell/clipboard.h"
#include "apps/desktop/shell/tray.h"
#include "apps/desktop/shell/window.h"

namespace desktop::shell::gtk {

class GtkShellApp;

class GtkClipboardImpl final : public Clipboard {
 public:
  explicit GtkClipboardImpl(GtkShellApp& app) : app_(app) {}

 protected:
  base::Error setTextImpl(std::string text) override;

 private:
  GtkShellApp& app_;
};

// The application over GTK's main loop. Made on the main thread.
class GtkShellApp final : public Application {
 public:
  explicit GtkShellApp(AppSettings settings);
  ~GtkShellApp() override;

  bool toolkitReady() const { return !initError_; }
  // "fernhollow://app": the only origin the windows load and the bridge answers.
  const std::string& origin() const { return origin_; }
  bool isOwnUri(std::string_view uri) const;
  // The web context all windows share (made on first use). UI thread.
  WebKitWebContext* webContext();
  // Queues fn for the main loop; dropped if the application is gone by then. Any thread.
  void post(std::function<void()> fn) { postImpl(std::move(fn)); }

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
  // Milliseconds since the application was made (for load timing logs).
  double millisSinceStart() const;

 protected:
  base::Error runImpl() override;
  void stopLoopImpl() override;
  void postImpl(std::function<void()> fn) override;
  void emitToPageImpl(std::string_view name, const json& data) override;
  std::unique_ptr<Window> newWindowImpl(WindowSettings settings) override;
  std::unique_ptr<Tray> newTrayImpl() override;
  Clipboard& clipboardImpl() override { return clipboard_; }

 private:
  static void serveScheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean onUnixSignal(gpointer self);

  base::Error initError_;
  std::string scheme_;
  std::string origin_;
  gint64 createdAt_ = 0;
  // Checked by posted functions: the object is gone once this expires.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  GMainLoop* loop_ = nullptr;
  bool stopRequested_ = false;
  bool destroying_ = false;
  WebKitWebContext* context_ = nullptr;
  std::vector<guint> signalSources_;
  std::string activationToken_;
  GtkClipboardImpl clipboard_;
};

// One GtkWindow holding a WebKitWebView on the application's origin.
class WebWindow final : public Window {
 public:
  WebWindow(GtkShellApp& app, WindowSettings settings);
  ~WebWindow() override;

  // Destroys the widgets and stops the bridge (waits for running calls). UI thread; idempotent.
  void destroy();
  // Sends an event to the page (held until the page listens). UI thread.
  void deliverEvent(std::string_view name, const json& data);
  // Shows the window minimised (the tray went away while it was hidden).
  void showMinimised();
  bool alive() const { return window_ != nullptr; }

 protected:
  void showImpl() override;
  void focusImpl() override;
  void hideImpl() override;
  void closeImpl() override;
  bool visibleImpl() const override;

 private:
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean onPermission(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean onMessage(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);

  void runScript(const std::string& script);

  GtkShellApp& app_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* contentManager_ = nullptr;
  std::unique_ptr<bridge::Bridge> bridge_;
  bridge::EventGate gate_;
  bool loggedLoad_ = false;
  int crashes_ = 0;
};

// The tray entry as a StatusNotifierItem with a com.canonical.dbusmenu menu.
class SniTray final : public Tray {
 public:
  explicit SniTray(GtkShellApp& app);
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

  GtkShellApp& app_;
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
