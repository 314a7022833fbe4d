#include <fcntl.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <utility>

#include "apps/desktop/shell/gtk/window/window_backend.h"
#include "apps/desktop/shell/window_protocol.h"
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

// How long a process whose window has gone keeps a copied text on the
// clipboard for a desktop without a clipboard manager.
constexpr std::chrono::minutes kClipboardKeep{10};

void finishWithStatus(WebKitURISchemeRequest* request, guint status, const char* reason) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

std::string stringField(const json& message, const char* name, std::string fallback = {}) {
  const auto it = message.find(name);
  return it != message.end() && it->is_string() ? it->get<std::string>() : fallback;
}

int intField(const json& message, const char* name, int fallback) {
  const auto it = message.find(name);
  if (it == message.end() || !it->is_number_integer()) return fallback;
  const auto value = it->get<long long>();
  return value > 0 && value < 100000 ? static_cast<int>(value) : fallback;
}

// The socket the main process handed over, from the environment (taken out,
// so nothing this process starts sees it); -1 when absent, not a number or
// not open. It arrives inheritable; close-on-exec keeps it from WebKit's
// processes, which must not be able to speak to the application past this
// process's checks.
int takeSocket() {
  const char* text = std::getenv(windowproto::kSocketVariable);
  if (text == nullptr) return -1;
  const std::string value = text;
  g_unsetenv(windowproto::kSocketVariable);
  int fd = -1;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fd);
  if (ec != std::errc() || end != value.data() + value.size() || fd < 3) return -1;
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return -1;
  return fd;
}

}  // namespace

WindowProcess::WindowProcess(WindowProgramSettings settings)
    : settings_(std::move(settings)),
      scheme_(schemeFor(settings_.name)),
      relay_(PageRelay::Hooks{
          .send = [this](const json& message) { return send(message); },
          .setClipboardText = [this](std::string text) { return setClipboardText(text); },
          .pageReady = [this] {
            if (window_) window_->pageReady();
          },
      }) {
  origin_ = scheme_ + "://" + kHost;
  createdAt_ = g_get_monotonic_time();
  socket_ = takeSocket();
  // The program name becomes the window class, which the desktop entry's
  // StartupWMClass matches.
  g_set_prgname(scheme_.c_str());
  // WebKit's memory monitor reads /proc/meminfo every few seconds, and each
  // web process runs a pressure handler beside it; for one small page that
  // polling is most of the work done while idle. WebKit reads this once,
  // before its first web context.
  webKitEnvironment_.set("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
  // The page's script is small and runs in short bursts: without the JIT
  // the web process starts sooner and keeps no compiled code or code
  // memory (about 7 MiB). Read by JavaScriptCore here and, inherited, in
  // the web process.
  webKitEnvironment_.set("JSC_useJIT", "0");
  // Nothing in this window draws with OpenGL (the page renders in software),
  // yet GDK would set up GLX on the display, starting the GL driver once more
  // before the page can load. Read by gtk_init below. WebKit then warns on
  // every start that it found no GL in GTK, which is the point here.
  if (webKitEnvironment_.set("GDK_GL", "disable")) {
    g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, &WindowProcess::filterWarning, nullptr);
  }
  if (!settings_.name.empty()) g_set_application_name(settings_.name.c_str());
  toolkitReady_ = gtk_init_check(nullptr, nullptr);
}

void WindowProcess::filterWarning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (g_str_has_prefix(message, "Disabled hardware acceleration because GTK failed to initialize GL")) return;
  g_log_default_handler(domain, level, message, nullptr);
}

WindowProcess::~WindowProcess() {
  window_.reset();
  channel_.reset();
  if (socket_ >= 0) ::close(socket_);
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_object_unref(context_);
}

double WindowProcess::millisSinceStart() const {
  return static_cast<double>(g_get_monotonic_time() - createdAt_) / 1000.0;
}

int WindowProcess::run() {
  const int fd = std::exchange(socket_, -1);
  if (fd < 0) {
    base::logf("window: no connection to the application ({} unset); this program is started by the application",
               windowproto::kSocketVariable);
    return 2;
  }
  if (!toolkitReady_) {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (display == nullptr || *display == '\0') display = std::getenv("DISPLAY");
    base::logf("window: cannot open display {}", base::quote(display ? display : ""));
    ::close(fd);
    return 1;
  }
  channel_ = std::make_unique<MessageChannel>(
      fd, [this](json message) { onMessage(std::move(message)); },
      [this](const std::string&) {
        // The application has gone (or closed its end): nothing to show for.
        relay_.cancelAll("the application has ended");
        finish(0);
      });
  send(json{{"type", "hello"}, {"version", windowproto::kVersion}});
  // A terminal's Ctrl-C reaches the whole process group: the application
  // decides, and asks this process to end.
  const guint interrupt = g_unix_signal_add(SIGINT, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // Logout's SIGTERM ends it the normal way, the clipboard handed over to
  // a manager if one runs (and not kept: the session is going).
  const guint terminate = g_unix_signal_add(
      SIGTERM,
      [](gpointer selfPtr) -> gboolean {
        auto* self = static_cast<WindowProcess*>(selfPtr);
        self->mayKeepClipboard_ = false;
        self->finish(0);
        return G_SOURCE_CONTINUE;
      },
      this);
  // Ready before the application's hello (already waiting on the socket)
  // asks for the page.
  webContext();
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  g_source_remove(interrupt);
  g_source_remove(terminate);
  return status_;
}

bool WindowProcess::send(const json& message) {
  return channel_ ? channel_->send(message) : true;
}

void WindowProcess::onMessage(json message) {
  const std::string_view type = windowproto::typeOf(message);
  if (type == "hello") {
    onHello(message);
    return;
  }
  if (type == "reply") {
    relay_.answer(message);
    return;
  }
  if (type == "quit") {
    finish(0);
    return;
  }
  if (type == "clipboard") {
    if (base::Error err = setClipboardText(stringField(message, "text"))) base::logf("window: {}", err.message());
    return;
  }
  if (!window_) return;  // steering before the hello: nothing to steer yet
  if (type == "show") {
    window_->show();
  } else if (type == "showMinimised") {
    window_->showMinimised();
  } else if (type == "focus") {
    window_->focus(stringField(message, "token"));
  } else if (type == "hide") {
    const auto it = message.find("minimise");
    window_->hide(it != message.end() && it->is_boolean() && it->get<bool>());
  } else if (type == "event") {
    const auto data = message.find("data");
    window_->deliverEvent(stringField(message, "name"), data != message.end() ? *data : json(nullptr));
  } else {
    base::logf("window: dropped a message of an unknown type");
  }
}

void WindowProcess::onHello(const json& hello) {
  if (window_) return;
  if (const std::string mismatch = windowproto::versionMismatch(hello, "application"); !mismatch.empty()) {
    base::logf("window: {}; ending", mismatch);
    finish(2);
    return;
  }
  const std::string iconName = stringField(hello, "iconName");
  if (!iconName.empty()) gtk_window_set_default_icon_name(iconName.c_str());
  PageWindowSettings s;
  s.name = stringField(hello, "name", "main");
  s.title = stringField(hello, "title", settings_.name);
  s.width = intField(hello, "width", 800);
  s.height = intField(hello, "height", 600);
  s.url = stringField(hello, "url", "/");
  // Loading starts now; the main process shows the window when it wants it.
  window_ = std::make_unique<PageWindow>(*this, std::move(s));
}

void WindowProcess::finish(int status) {
  if (keepingClipboard_) {
    endKeepingClipboard("asked to end");
    return;
  }
  status_ = status;
  // A copied text (the diagnostics report) outlives this process when a
  // clipboard manager takes it; without one this returns at once.
  if (clipboardUsed_) gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  relay_.cancelAll("the window is closing");
  window_.reset();
  if (keepClipboard()) return;
  if (channel_) channel_->flush(std::chrono::milliseconds(500));
  if (loop_) g_main_loop_quit(loop_);
}

base::Error WindowProcess::setClipboardText(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Served by this process, which learns (onClipboardClear) when another
  // program takes the clipboard.
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  const gboolean taken =
      gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), &WindowProcess::onClipboardGet,
                                  &WindowProcess::onClipboardClear, this);
  gtk_target_table_free(targets, count);
  if (!taken) return base::newError("the clipboard could not be taken");
  clipboardText_ = text;
  ownsClipboard_ = true;
  // Lets gtk_clipboard_store hand every target over at the end.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  clipboardUsed_ = true;
  return {};
}

void WindowProcess::onClipboardGet(GtkClipboard*, GtkSelectionData* data, guint, gpointer selfPtr) {
  const std::string& text = static_cast<WindowProcess*>(selfPtr)->clipboardText_;
  gtk_selection_data_set_text(data, text.data(), static_cast<gint>(text.size()));
}

void WindowProcess::onClipboardClear(GtkClipboard*, gpointer selfPtr) {
  auto* self = static_cast<WindowProcess*>(selfPtr);
  self->ownsClipboard_ = false;
  if (self->keepingClipboard_) self->endKeepingClipboard("another program took the clipboard");
}

bool WindowProcess::keepClipboard() {
  if (!ownsClipboard_ || !mayKeepClipboard_ || !loop_) return false;
  if (gdk_display_supports_clipboard_persistence(gdk_display_get_default())) return false;
  keepingClipboard_ = true;
  base::logf("window: no clipboard manager runs; keeping the copied text until another program takes the "
             "clipboard, for {} minutes at most",
             kClipboardKeep.count());
  // No longer the application's window: it starts a new one when it needs one.
  send(json{{"type", "keepingClipboard"}});
  if (channel_) {
    channel_->flush(std::chrono::milliseconds(500));
    channel_.reset();
  }
  // The page's web context (its network process) has nothing left to do.
  if (context_) g_object_unref(std::exchange(context_, nullptr));
  clipboardKeepTimer_ = g_timeout_add_seconds(
      static_cast<guint>(std::chrono::seconds(kClipboardKeep).count()),
      [](gpointer selfPtr) -> gboolean {
        auto* self = static_cast<WindowProcess*>(selfPtr);
        self->clipboardKeepTimer_ = 0;
        self->endKeepingClipboard("kept it for the longest time");
        return G_SOURCE_REMOVE;
      },
      this);
  return true;
}

void WindowProcess::endKeepingClipboard(const char* why) {
  base::logf("window: ending, the copied text no longer kept ({})", why);
  keepingClipboard_ = false;
  if (clipboardKeepTimer_ != 0) g_source_remove(std::exchange(clipboardKeepTimer_, 0));
  if (loop_) g_main_loop_quit(loop_);
}

bool WindowProcess::isOwnUri(std::string_view uri) const {
  // "fernhollow://app" followed by the path; "fernhollow://app.evil/" is not ours.
  return uri.size() > origin_.size() && uri.substr(0, origin_.size()) == origin_ &&
         (uri[origin_.size()] == '/' || uri[origin_.size()] == '?' || uri[origin_.size()] == '#');
}

WebKitWebContext* WindowProcess::webContext() {
  if (context_) return context_;
  // Ephemeral: the page keeps nothing on disk (no cache, no local storage
  // files), and nothing from an earlier run can influence it.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  // One small local document: caching pages for back/forward only costs memory.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, scheme_.c_str(), &WindowProcess::serveScheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Secure, so the page is a secure context like an https page.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
  return context_;
}

void WindowProcess::serveScheme(WebKitURISchemeRequest* request, gpointer selfPtr) {
  auto* self = static_cast<WindowProcess*>(selfPtr);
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
  if (!asset) asset = self->settings_.assets.find(p);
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

}  // namespace desktop::shell::gtk

namespace desktop::shell {

int runWindowProgram(WindowProgramSettings settings) {
  gtk::WindowProcess process(std::move(settings));
  return process.run();
}

}  // namespace desktop::shell
