// NotificationService over org.freedesktop.Notifications (GDBus). Responses
// are read on a thread of its own with its own GLib main context, so they
// neither need nor block the UI thread.
#pragma once

#include <gio/gio.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/shell/notifications.h"

namespace desktop::shell::gtk {

class DbusNotificationService final : public NotificationService {
 public:
  explicit DbusNotificationService(std::string appName);
  ~DbusNotificationService() override;

 protected:
  base::Error startupImpl() override;
  base::Error shutdownImpl() override;
  base::Error registerCategoryImpl(const NotificationCategory& category) override;
  base::Error sendImpl(const Notification& n, bool withActions) override;

 private:
  static void onSignal(GDBusConnection*, const char* sender, const char* path, const char* iface, const char* signal,
                       GVariant* params, gpointer self);

  // At most this many notifications are remembered for their responses; the
  // oldest is forgotten first (servers that never report a close).
  static constexpr std::size_t kMaxRemembered = 256;

  const std::string appName_;
  const std::string desktopId_;

  // Held across the Notify call, so a response to a fresh notification waits
  // until its record is stored.
  std::mutex mu_;
  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread responses_;
  guint actionSub_ = 0;
  guint closedSub_ = 0;
  bool serverHasActions_ = false;
  bool serverHasMarkup_ = false;
  std::map<std::string, NotificationCategory> categories_;
  // A notification as sent, with the action ids it offered.
  struct Sent {
    Notification notification;
    std::vector<std::string> offered;
  };
  std::map<guint32, Sent> byServerId_;
  GVariant* image_ = nullptr;  // the image-data hint, made at startup
  std::deque<guint32> order_;
};

}  // namespace desktop::shell::gtk
