#include <glib-unix.h>
#include <libsoup/soup.h>

#include <cctype>
#include <csignal>
#include <cstdlib>

#include "apps/desktop/shell/gtk/backend.h"
#include "pkg/base/log.h"
#include "pkg/base/quote.h"

namespace desktop::shell::gtk {

namespace {

// Sent with every file of the app's origin, on top of any policy the page
// declares itself: the page may load only its own files and talk to nothing.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The custom scheme of the app's origin: its name in lower case letters and
// digits ("Fernhollow" → "fernhollow").
std::string schemeFor(const std::string& name) {
  std::string scheme;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) scheme = "app" + scheme;
  return scheme;
}

constexpr const char* kHost = "app";

void finishWithStatus(WebKitURISchemeRequest* request, guint status, const char* reason) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

}  // namespace

GtkShellApp::GtkShellApp(AppSettings settings)
    : Application(std::move(settings)), scheme_(schemeFor(this->settings().name)), clipboard_(*this) {
  origin_ = scheme_ + "://" + kHost;
  createdAt_ = g_get_monotonic_time();
  // The program name becomes the window class, which the desktop entry's
  // StartupWMClass matches.
  g_set_prgname(scheme_.c_str());
  // WebKit's memory monitor reads /proc/meminfo every few seconds for the
  // whole life of the program, and each web process runs a pressure handler
  // beside it; for one small page in a tray app that polling is most of the
  // work done while idle. WebKit reads this once, before its first web
  // context, so it is set here; a value the user set is kept.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  if (!this->settings().name.empty()) g_set_application_name(this->settings().name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (display == nullptr || *display == '\0') display = std::getenv("DISPLAY");
    initError_ = base::newError("cannot open display {}", base::quote(display ? display : ""));
    return;
  }
  if (!this->settings().iconName.empty()) gtk_window_set_default_icon_name(this->settings().iconName.c_str());
}

GtkShellApp::~GtkShellApp() {
  // Windows and tray refer to this object, so they go first; closing them
  // now is no reason to quit.
  destroying_ = true;
  for (const auto& w : windows()) static_cast<WebWindow&>(*w).destroy();
  if (auto* t = static_cast<SniTray*>(tray())) t->shutdown();
  destroyWindowsAndTray();
  alive_.reset();
  for (guint id : signalSources_) g_source_remove(id);
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_object_unref(context_);
}

bool GtkShellApp::isOwnUri(std::string_view uri) const {
  // "fernhollow://app" followed by the path; "fernhollow://app.evil/" is not ours.
  return uri.size() > origin_.size() && uri.substr(0, origin_.size()) == origin_ &&
         (uri[origin_.size()] == '/' || uri[origin_.size()] == '?' || uri[origin_.size()] == '#');
}

double GtkShellApp::millisSinceStart() const { return static_cast<double>(g_get_monotonic_time() - createdAt_) / 1000.0; }

WebKitWebContext* GtkShellApp::webContext() {
  if (context_) return context_;
  // Ephemeral: the page keeps nothing on disk (no cache, no local storage
  // files), and nothing from an earlier run can influence it.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  // One small local document: caching pages for back/forward only costs memory.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, scheme_.c_str(), &GtkShellApp::serveScheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Secure, so the page is a secure context like an https page.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
  return context_;
}

void GtkShellApp::serveScheme(WebKitURISchemeRequest* request, gpointer selfPtr) {
  auto* self = static_cast<GtkShellApp*>(selfPtr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !self->isOwnUri(uri)) {
    finishWithStatus(request, 404, "Not Found");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && std::string_view(method) != "GET") {
    finishWithStatus(request, 405, "Method Not Allowed");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string_view p = path ? path : "/";
  // The shell's own files come first, so a page file cannot shadow the runtime.
  std::optional<Asset> asset = shellAssets().find(p);
  if (!asset) asset = self->settings().assets.find(p);
  if (!asset) {
    finishWithStatus(request, 404, "Not Found");
    return;
  }
  // The bytes are embedded in the program and never freed: no copy.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  const std::string type(asset->mimeType);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean GtkShellApp::onUnixSignal(gpointer selfPtr) {
  static_cast<GtkShellApp*>(selfPtr)->quit();
  return G_SOURCE_CONTINUE;
}

base::Error GtkShellApp::runImpl() {
  if (initError_) return initError_;
  // Session logout sends SIGTERM, a terminal Ctrl-C SIGINT: both quit the
  // normal way. (SIGUSR1 belongs to JavaScriptCore.)
  signalSources_.push_back(g_unix_signal_add(SIGTERM, &GtkShellApp::onUnixSignal, this));
  signalSources_.push_back(g_unix_signal_add(SIGINT, &GtkShellApp::onUnixSignal, this));
  for (const auto& w : windows()) {
    if (!w->settings().hiddenAtStart) w->show();
  }
  loop_ = g_main_loop_new(nullptr, FALSE);
  if (!stopRequested_) g_main_loop_run(loop_);
  for (guint id : signalSources_) g_source_remove(id);
  signalSources_.clear();
  return {};
}

void GtkShellApp::stopLoopImpl() {
  for (const auto& w : windows()) static_cast<WebWindow&>(*w).destroy();
  if (auto* t = static_cast<SniTray*>(tray())) t->shutdown();
  stopRequested_ = true;
  if (loop_) g_main_loop_quit(loop_);
}

void GtkShellApp::postImpl(std::function<void()> fn) {
  struct Posted {
    std::weak_ptr<int> alive;
    std::function<void()> fn;
  };
  // An idle source on the global default context, which the main loop runs.
  // (g_main_context_invoke would run fn on the calling thread whenever the
  // loop is not running yet, which is wrong for GTK calls.)
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        if (!posted->alive.expired()) posted->fn();
        return G_SOURCE_REMOVE;
      },
      new Posted{alive_, std::move(fn)}, [](gpointer data) { delete static_cast<Posted*>(data); });
}

void GtkShellApp::emitToPageImpl(std::string_view name, const json& data) {
  dispatchToUi([this, name = std::string(name), data] {
    for (const auto& w : windows()) static_cast<WebWindow&>(*w).deliverEvent(name, data);
  });
}

std::unique_ptr<Window> GtkShellApp::newWindowImpl(WindowSettings settings) {
  return std::make_unique<WebWindow>(*this, std::move(settings));
}

std::unique_ptr<Tray> GtkShellApp::newTrayImpl() { return std::make_unique<SniTray>(*this); }

bool GtkShellApp::trayReachable() const { return tray() != nullptr && tray()->reachable(); }

void GtkShellApp::trayReachabilityChanged(bool reachable) {
  if (reachable || stopped()) return;
  // A window hidden to a tray that has gone could not be reached again.
  for (const auto& w : windows()) {
    auto& window = static_cast<WebWindow&>(*w);
    if (window.alive() && !window.visible()) window.showMinimised();
  }
}

void GtkShellApp::windowDestroyed() {
  if (stopped() || destroying_) return;
  for (const auto& w : windows()) {
    if (static_cast<WebWindow&>(*w).alive()) return;
  }
  // The last window closed for good (no hook cancelled): nothing is left to
  // show, so the application quits.
  quit();
}

base::Error GtkClipboardImpl::setTextImpl(std::string text) {
  if (!app_.toolkitReady()) return base::newError("the clipboard is not available without a display");
  app_.dispatchToUi([text = std::move(text)] {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
  });
  return {};
}

}  // namespace desktop::shell::gtk
