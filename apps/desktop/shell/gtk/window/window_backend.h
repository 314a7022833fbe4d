// The window process's side of the GTK backend: GTK 3 and WebKitGTK, the
// page's custom scheme, one web-view window, and the socket to the main
// process. Internal to gtk/window/.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "apps/desktop/shell/bridge.h"
#include "apps/desktop/shell/gtk/message_channel.h"
#include "apps/desktop/shell/gtk/window/webkit_environment.h"
#include "apps/desktop/shell/page_relay.h"
#include "apps/desktop/shell/window_program.h"

namespace desktop::shell::gtk {

class PageWindow;

struct PageWindowSettings {
  std::string name = "main";
  std::string title;
  int width = 800;
  int height = 600;
  std::string url = "/";
};

// The process: toolkit, web context and scheme, the channel to the main
// process and the window it asks for. Made on the main thread.
class WindowProcess {
 public:
  explicit WindowProcess(WindowProgramSettings settings);
  ~WindowProcess();

  // Runs until the main process asks it to end or goes away; the exit status.
  int run();

  // "fernhollow://app": the only origin the window loads and the bridge answers.
  const std::string& origin() const { return origin_; }
  bool isOwnUri(std::string_view uri) const;
  WebKitWebContext* webContext();
  PageRelay& relay() { return relay_; }
  // The page's text on the clipboard, kept for a clipboard manager (or by
  // this process, see keepClipboard).
  base::Error setClipboardText(const std::string& text);
  // Tells the main process something about the window.
  // False when the message is too large for the application to read.
  bool send(const json& message);
  // Milliseconds since the process started (for load timing logs).
  double millisSinceStart() const;
  // What this process set for WebKit, to leave out of programs it opens.
  const WebKitEnvironment& webKitEnvironment() const { return webKitEnvironment_; }

 private:
  static void serveScheme(WebKitURISchemeRequest* request, gpointer self);
  // Passes GLib warnings on, except WebKit's about GTK's GL being off.
  static void filterWarning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer);
  void onMessage(json message);
  void onHello(const json& hello);
  // Stores the clipboard, closes the window and ends the loop (unless the
  // process stays to keep the clipboard).
  void finish(int status);
  // At the end, with a copied text no clipboard manager can take (a bare
  // X11 session, Xvfb): tells the main process, lets go of it and of the
  // web context, and stays until another program takes the clipboard or
  // kClipboardKeep passes. True when it stays.
  bool keepClipboard();
  void endKeepingClipboard(const char* why);
  static void onClipboardGet(GtkClipboard*, GtkSelectionData* data, guint info, gpointer self);
  static void onClipboardClear(GtkClipboard*, gpointer self);

  WindowProgramSettings settings_;
  std::string scheme_;
  std::string origin_;
  gint64 createdAt_ = 0;
  WebKitEnvironment webKitEnvironment_;
  int status_ = 0;
  bool toolkitReady_ = false;
  // The socket to the application, taken before anything is started.
  int socket_ = -1;
  bool clipboardUsed_ = false;
  std::string clipboardText_;   // what this process serves while it owns the clipboard
  bool ownsClipboard_ = false;
  bool mayKeepClipboard_ = true;  // false once a SIGTERM asks it to end now
  bool keepingClipboard_ = false;
  guint clipboardKeepTimer_ = 0;
  GMainLoop* loop_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<MessageChannel> channel_;
  PageRelay relay_;
  std::unique_ptr<PageWindow> window_;
};

// One GtkWindow holding a WebKitWebView on the process's origin.
class PageWindow {
 public:
  PageWindow(WindowProcess& process, PageWindowSettings settings);
  ~PageWindow();

  void show();
  void showMinimised();
  void focus(const std::string& activationToken);
  void hide(bool minimise);
  // Sends an event to the page (held until the page listens).
  void deliverEvent(std::string_view name, const json& data);
  // The page listens: the events held back go to it.
  void pageReady();

 private:
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean onPermission(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean onMessage(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);

  void runScript(const std::string& script);

  WindowProcess& process_;
  PageWindowSettings settings_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* contentManager_ = nullptr;
  bridge::EventGate gate_;
  bool loggedLoad_ = false;
  int crashes_ = 0;
  // Replies that come back after the window is gone find it expired.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace desktop::shell::gtk
