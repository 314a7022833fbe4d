#include "apps/desktop/shell/platform.h"

#include "apps/desktop/shell/gtk/backend.h"
#include "apps/desktop/shell/gtk/dbus_notifications.h"

namespace desktop::shell {

std::unique_ptr<Application> newApplication(AppSettings settings) {
  return std::make_unique<gtk::GlibShellApp>(std::move(settings));
}

std::unique_ptr<NotificationService> newNotificationService(const std::string& appName) {
  return std::make_unique<gtk::DbusNotificationService>(appName);
}

}  // namespace desktop::shell
