#include <gdk/gdkx.h>
#include <malloc.h>

#include <cstring>

#include "apps/desktop/shell/gtk/window/window_backend.h"
#include "pkg/base/log.h"

namespace desktop::shell::gtk {

namespace {

// The script message handler the runtime posts to.
constexpr const char* kHandler = "shell";
// How often the page is reloaded after its web process died, per run.
constexpr int kMaxReloads = 3;

std::string schemeOf(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(uri.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return scheme;
}

// Only these leave the app for the system's handler; anything else (file:,
// custom schemes that start other programs) is refused outright.
bool opensExternally(std::string_view uri) {
  const std::string scheme = schemeOf(uri);
  return scheme == "https" || scheme == "http" || scheme == "mailto";
}

// The scheme and host of a URI, for log lines that must not carry a path
// or query (those may hold anything).
std::string originForLog(const char* uri) {
  if (uri == nullptr) return "(none)";
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return schemeOf(uri) + ":";
  std::string out = g_uri_get_scheme(parsed);
  out += ":";
  if (const char* host = g_uri_get_host(parsed)) {
    out += "//";
    out += host;
  }
  g_uri_unref(parsed);
  return out;
}

void openExternally(const char* uri, const WebKitEnvironment& environment) {
  // The browser gets the user's environment, not what was set for this
  // window's WebKit (it may be a WebKit browser itself).
  GAppLaunchContext* context = environment.newLaunchContext();
  g_app_info_launch_default_for_uri_async(
      uri, context, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          base::logf("shell: could not open the link in the system browser: {}", error->message);
          g_error_free(error);
        }
      },
      nullptr);
  g_object_unref(context);  // the launch holds its own reference
}

}  // namespace

PageWindow::PageWindow(WindowProcess& process, PageWindowSettings settings)
    : process_(process), settings_(std::move(settings)) {
  contentManager_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(contentManager_, kHandler, nullptr);
  g_signal_connect(contentManager_, "script-message-with-reply-received::shell", G_CALLBACK(&PageWindow::onMessage),
                   this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", process_.webContext(), "user-content-manager",
                                       contentManager_, nullptr));
  WebKitSettings* ws = webkit_web_view_get_settings(view_);
  // Software rendering: the page is a simple document, and GPU compositing
  // costs tens of MiB in every process.
  webkit_settings_set_hardware_acceleration_policy(ws, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(ws, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(ws, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(ws, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(ws, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(ws, FALSE);
  webkit_settings_set_enable_page_cache(ws, FALSE);
  webkit_settings_set_enable_webaudio(ws, FALSE);
  webkit_settings_set_enable_webgl(ws, FALSE);
  webkit_settings_set_enable_media_stream(ws, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(ws, FALSE);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&PageWindow::onDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&PageWindow::onCreate), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&PageWindow::onPermission), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&PageWindow::onContextMenu), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&PageWindow::onLoadChanged), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&PageWindow::onWebProcessTerminated), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, settings_.name.c_str());
  gtk_window_set_title(GTK_WINDOW(window_), settings_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), settings_.width, settings_.height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&PageWindow::onDelete), this);

  // Loading starts now, before the window is shown.
  std::string url = settings_.url.empty() ? "/" : settings_.url;
  if (url.front() != '/') url.insert(url.begin(), '/');
  webkit_web_view_load_uri(view_, (process_.origin() + url).c_str());
}

PageWindow::~PageWindow() {
  alive_.reset();
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  window_ = nullptr;
  view_ = nullptr;
  if (contentManager_ != nullptr) {
    g_signal_handlers_disconnect_by_data(contentManager_, this);
    g_object_unref(contentManager_);
    contentManager_ = nullptr;
  }
}

void PageWindow::show() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
}

void PageWindow::focus(const std::string& token) {
  if (!token.empty()) gtk_window_set_startup_id(GTK_WINDOW(window_), token.c_str());
  guint32 time = gtk_get_current_event_time();
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  // A tray click arrives over D-Bus, not as an input event: on X11 the server
  // time stands in, so focus-stealing prevention lets the window come up.
  if (time == GDK_CURRENT_TIME && gdkWindow != nullptr && GDK_IS_X11_WINDOW(gdkWindow)) {
    time = gdk_x11_get_server_time(gdkWindow);
  }
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
}

void PageWindow::hide(bool minimise) {
  if (minimise) {
    gtk_window_iconify(GTK_WINDOW(window_));
    return;
  }
  gtk_widget_hide(window_);
  // The window may stay hidden until this process ends: hand the heap the
  // page's last frames and replies left free back to the system.
  malloc_trim(0);
}

void PageWindow::showMinimised() {
  gtk_window_iconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
}

gboolean PageWindow::onDelete(GtkWidget*, GdkEvent*, gpointer selfPtr) {
  // The application decides (its closing hooks hide the window or let it
  // close); TRUE keeps the default handler from destroying it meanwhile.
  static_cast<PageWindow*>(selfPtr)->process_.send(json{{"type", "closing"}});
  return TRUE;
}

void PageWindow::deliverEvent(std::string_view name, const json& data) {
  if (view_ == nullptr) return;
  const std::string script = gate_.offer(name, data);
  if (!script.empty()) runScript(script);
}

void PageWindow::pageReady() {
  for (const auto& script : gate_.open()) runScript(script);
}

void PageWindow::runScript(const std::string& script) {
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

gboolean PageWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer selfPtr) {
  auto* self = static_cast<PageWindow*>(selfPtr);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the default handling
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && self->process_.isOwnUri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A link the user clicked opens in the system browser; anything the page
  // did on its own (script navigation, redirects, frames) just stops.
  if (uri != nullptr && webkit_navigation_action_is_user_gesture(action) && opensExternally(uri)) {
    openExternally(uri, self->process_.webKitEnvironment());
  } else {
    base::logf("shell: refused navigation to {}", originForLog(uri));
  }
  return TRUE;
}

GtkWidget* PageWindow::onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no second web view, ever
}

gboolean PageWindow::onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // The page needs no camera, location, notifications or anything else.
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean PageWindow::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // Keep text editing only; the rest (open or download links, reload,
  // back/forward, inspect) makes no sense in an app window or leaves it.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        break;
      default:
        webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void PageWindow::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer selfPtr) {
  auto* self = static_cast<PageWindow*>(selfPtr);
  if (event == WEBKIT_LOAD_STARTED) {
    self->gate_.close();  // a new page must say again that it listens
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (!self->loggedLoad_) {
      self->loggedLoad_ = true;
      base::logf("window: page loaded {:.0f} ms after the window process started", self->process_.millisSinceStart());
    }
    self->process_.send(json{{"type", "loaded"}});
  }
}

void PageWindow::onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer selfPtr) {
  auto* self = static_cast<PageWindow*>(selfPtr);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED              ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (++self->crashes_ > kMaxReloads) {
    base::logf("shell: the page's web process {}; not reloading again", why);
    return;
  }
  base::logf("shell: the page's web process {}; reloading", why);
  webkit_web_view_reload(view);
}

gboolean PageWindow::onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer selfPtr) {
  auto* self = static_cast<PageWindow*>(selfPtr);
  // Only the app's own page may call native code. Navigation elsewhere is
  // refused already; this holds even if a foreign page got in somehow.
  const char* current = self->view_ != nullptr ? webkit_web_view_get_uri(self->view_) : nullptr;
  if (current == nullptr || !self->process_.isOwnUri(current)) {
    base::logf("shell: refused a bridge request from {}", originForLog(current));
    webkit_script_message_reply_return_error_message(reply, "the bridge answers only the app's own page");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge request: not a text");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  // Answered later, when the main process replies: keep the reply and the
  // JavaScript context the answer value is made in.
  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  self->process_.relay().handle(text, [reply, context](bridge::Reply answer) {
    if (answer.refused) {
      webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
    } else {
      JSCValue* result = jsc_value_new_string(context, answer.text.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
  g_free(text);
  return TRUE;
}

}  // namespace desktop::shell::gtk
