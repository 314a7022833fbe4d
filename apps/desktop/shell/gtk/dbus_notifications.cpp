/*
 * Sends desktop notifications over the session bus and turns the server's signals back into
 * responses. Startup connects, reads what the server can do and starts a thread whose main loop
 * receives the signals; sending records each notification under the id the server gave it, and
 * onSignal looks that id up to rebuild the response. One mutex guards the connection, the
 * categories and the records. Sending fails until startup has succeeded, and shutdown forgets the
 * records, then stops and joins the thread.
 */
#include "apps/desktop/shell/gtk/dbus_notifications.h"

#include "apps/desktop/shell/gtk/app_icon.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace desktop::shell::gtk {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Bounds each blocking call. Both are made with the mutex held, so other callers and the response
// thread can wait this long behind a slow server.
constexpr int kCallTimeoutMs = 5000;
// The size of the icon image sent with each notification.
constexpr int kImageSize = 64;

// Takes ownership of error, which must not be null, and frees it once the message is copied. The
// strip removes the remote error name that GDBus puts in front of the text.
base::Error fromGError(GError* error, std::string_view context) {
  g_dbus_error_strip_remote_error(error);
  base::Error err = base::newError("{}: {}", context, error->message);
  g_error_free(error);
  return err;
}

// "My App 2" becomes "myapp2". The casts to unsigned char matter because the ctype functions are
// undefined for negative char values.
std::string lowerAlnum(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

// desktopId_ is built from the member, not the moved-from parameter; this relies on appName_ being
// declared first in the class.
DbusNotificationService::DbusNotificationService(std::string appName)
    : appName_(std::move(appName)), desktopId_(lowerAlnum(appName_)) {}

DbusNotificationService::~DbusNotificationService() { shutdownImpl(); }

base::Error DbusNotificationService::startupImpl() {
  std::lock_guard lock(mu_);
  // A second startup while running succeeds without a second thread or subscription.
  if (bus_ != nullptr) return {};
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return fromGError(error, "no session bus");
  // Also starts a server that D-Bus activates on demand.
  GVariant* caps = g_dbus_connection_call_sync(bus, kName, kPath, kName, "GetCapabilities", nullptr,
                                               G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                               &error);
  if (caps == nullptr) {
    g_object_unref(bus);
    return fromGError(error, "no notification server");
  }
  GVariantIter* iter = nullptr;
  const char* cap = nullptr;
  g_variant_get(caps, "(as)", &iter);
  // "&s" borrows each string from caps, so caps is released after the loop.
  while (g_variant_iter_next(iter, "&s", &cap)) {
    if (std::strcmp(cap, "actions") == 0) serverHasActions_ = true;
    if (std::strcmp(cap, "body-markup") == 0) serverHasMarkup_ = true;
  }
  g_variant_iter_free(iter);
  g_variant_unref(caps);

  bus_ = bus;
  if (image_ == nullptr) {
    // Sinking the floating reference makes the image ours to keep; otherwise the first
    // notification's hints would consume it.
    if (GVariant* image = notificationImage(kImageSize)) image_ = g_variant_ref_sink(image);
  }
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // Signal callbacks run in the thread-default context at subscription
  // time: the response thread's.
  g_main_context_push_thread_default(context_);
  actionSub_ = g_dbus_connection_signal_subscribe(bus_, kName, kName, "ActionInvoked", kPath, nullptr,
                                                  G_DBUS_SIGNAL_FLAGS_NONE, &DbusNotificationService::onSignal, this,
                                                  nullptr);
  closedSub_ = g_dbus_connection_signal_subscribe(bus_, kName, kName, "NotificationClosed", kPath, nullptr,
                                                  G_DBUS_SIGNAL_FLAGS_NONE, &DbusNotificationService::onSignal, this,
                                                  nullptr);
  g_main_context_pop_thread_default(context_);
  // The thread gets copies of the two pointers and not this, so it needs no lock to read them
  // while shutdown clears the members.
  responses_ = std::thread([context = context_, loop = loop_] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
  return {};
}

// Moves the running state out under the lock, so a repeated call, such as the destructor's after
// an explicit shutdown, finds no bus and returns. It joins the response thread and so must not be
// called from it.
base::Error DbusNotificationService::shutdownImpl() {
  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  guint subs[2] = {0, 0};
  {
    std::lock_guard lock(mu_);
    bus = std::exchange(bus_, nullptr);
    context = std::exchange(context_, nullptr);
    loop = std::exchange(loop_, nullptr);
    thread = std::move(responses_);
    subs[0] = std::exchange(actionSub_, 0);
    subs[1] = std::exchange(closedSub_, 0);
    byServerId_.clear();
    order_.clear();
  }
  if (bus == nullptr) return {};
  // Outside the lock: the response thread may be waiting for it.
  for (guint sub : subs) g_dbus_connection_signal_unsubscribe(bus, sub);
  g_main_loop_quit(loop);
  // The loop and its context are released after the join, because the thread uses both until it
  // returns.
  thread.join();
  g_main_loop_unref(loop);
  g_main_context_unref(context);
  g_object_unref(bus);
  std::lock_guard lock(mu_);
  if (image_ != nullptr) g_variant_unref(std::exchange(image_, nullptr));
  return {};
}

base::Error DbusNotificationService::registerCategoryImpl(const NotificationCategory& category) {
  if (category.id.empty()) return base::newError("a notification category needs an id");
  for (const auto& action : category.actions) {
    if (action.id.empty() || action.title.empty()) return base::newError("category {}: an action needs an id and a title", category.id);
    // The server reports a click on the body as the action "default".
    if (action.id == kDefaultActionId || action.id == kClosedActionId) {
      return base::newError("category {}: the action id {} is reserved", category.id, action.id);
    }
  }
  std::lock_guard lock(mu_);
  // Registering an id again replaces the earlier category.
  categories_[category.id] = category;
  return {};
}

base::Error DbusNotificationService::sendImpl(const Notification& n, bool withActions) {
  std::lock_guard lock(mu_);
  if (bus_ == nullptr) return base::newError("notification service not started");

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  std::vector<std::string> offered;
  // An unknown category is no error: the notification goes out without buttons.
  if (withActions && serverHasActions_ && !n.categoryId.empty()) {
    if (const auto it = categories_.find(n.categoryId); it != categories_.end()) {
      for (const auto& action : it->second.actions) {
        // The protocol wants one flat list of alternating ids and titles, such as "hold", "Keep
        // Running 1 Hour". The ids are also kept in offered, for onSignal to check against.
        g_variant_builder_add(&actions, "s", action.id.c_str());
        g_variant_builder_add(&actions, "s", action.title.c_str());
        offered.push_back(action.id);
      }
    }
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!desktopId_.empty()) g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktopId_.c_str()));
  // The fern itself, for servers that cannot find the installed icon.
  if (image_ != nullptr) g_variant_builder_add(&hints, "{sv}", "image-data", image_);

  // Notify has no field for a subtitle, so it becomes the first line of the body.
  std::string body = n.subtitle.empty() ? n.body : n.subtitle + "\n" + n.body;
  if (serverHasMarkup_) {
    // Such a server reads the body as markup; ours is plain text.
    char* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    body = escaped;
    g_free(escaped);
  }
  // The same id again replaces the notification still shown under it.
  guint32 replaces = 0;
  for (const auto& [serverId, sent] : byServerId_) {
    if (sent.notification.id == n.id) replaces = serverId;
  }

  GError* error = nullptr;
  // The call consumes both builders. A replaces of 0 asks for a new notification, and -1 leaves
  // the expiry time to the server.
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, kName, kPath, kName, "Notify",
      g_variant_new("(susssasa{sv}i)", appName_.c_str(), replaces, desktopId_.c_str(), n.title.c_str(), body.c_str(),
                    &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) return fromGError(error, "could not send the notification");
  guint32 serverId = 0;
  g_variant_get(reply, "(u)", &serverId);
  g_variant_unref(reply);

  // The server may answer with a different id. If 7 was to be replaced and 9 comes back, the
  // record of 7 goes from both containers, which must hold the same ids.
  if (replaces != 0 && replaces != serverId) {
    byServerId_.erase(replaces);
    std::erase(order_, replaces);
  }
  // Queued once per id: a replaced notification keeps its old place, so the loop below may forget
  // it sooner than its last send suggests.
  if (!byServerId_.contains(serverId)) order_.push_back(serverId);
  byServerId_[serverId] = Sent{n, std::move(offered)};
  while (order_.size() > kMaxRemembered) {
    byServerId_.erase(order_.front());
    order_.pop_front();
  }
  return {};
}

// Runs on the response thread for both subscriptions; a signal other than ActionInvoked is handled
// as a close.
void DbusNotificationService::onSignal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                       GVariant* params, gpointer selfPtr) {
  auto* self = static_cast<DbusNotificationService*>(selfPtr);
  const bool invoked = std::strcmp(signal, "ActionInvoked") == 0;
  guint32 serverId = 0;
  std::string actionId;
  if (invoked) {
    // The type is checked first because g_variant_get requires a format that matches the value.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
    const char* key = nullptr;
    g_variant_get(params, "(u&s)", &serverId, &key);
    actionId = key;
  } else {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
    g_variant_get(params, "(uu)", &serverId, nullptr);
    actionId = kClosedActionId;
  }
  NotificationResponse response;
  {
    std::lock_guard lock(self->mu_);
    const auto it = self->byServerId_.find(serverId);
    // Every program on the bus receives these signals; only our own
    // notifications are answered.
    if (it == self->byServerId_.end()) return;
    const Notification& n = it->second.notification;
    // A key the notification did not offer is a stray or forged signal; a
    // click on the body ("default") and a close always count.
    if (invoked && actionId != kDefaultActionId && std::ranges::find(it->second.offered, actionId) == it->second.offered.end()) {
      return;
    }
    // Copied while the lock is held, since the record may be erased just below or by another
    // thread afterwards.
    response = NotificationResponse{n.id, actionId, n.categoryId, n.title, n.subtitle, n.body, n.data, {}, {}};
    // A click keeps the record, so a later close is still reported; a close removes it, and
    // further signals for that id are ignored.
    if (!invoked) {
      self->byServerId_.erase(it);
      std::erase(self->order_, serverId);
    }
  }
  // Called after the lock is released: the mutex is not recursive, so a handler that sends another
  // notification from here would otherwise deadlock.
  self->deliver(response);
}

}  // namespace desktop::shell::gtk
