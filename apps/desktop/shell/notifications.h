// Desktop notifications with categories of action buttons, a data map per
// notification and one response callback. The Linux backend speaks
// org.freedesktop.Notifications; tests use testing::FakeNotificationService.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/error.h"

namespace desktop::shell {

// Values sent with a notification and handed back, unchanged, in its response.
using NotificationData = std::map<std::string, nlohmann::ordered_json>;

struct NotificationAction {
  std::string id;     // "hold"
  std::string title;  // "Keep Running 1 Hour"
  bool destructive = false;
};

// A set of action buttons, registered once and named by notifications.
struct NotificationCategory {
  std::string id;  // "fernhollow.machine-stopping-soon"
  std::vector<NotificationAction> actions;
  bool hasReplyField = false;  // not offered on Linux; kept for other desktops
};

struct Notification {
  std::string id;  // chosen by the caller; a response names it
  std::string title;
  std::string subtitle;  // shown before the body where the desktop has no subtitle line
  std::string body;      // plain text
  NotificationData data;
  std::string categoryId;  // empty: no category
};

// The action id of a response when the notification's body was clicked.
inline constexpr std::string_view kDefaultActionId = "default";
// The action id of a response when the notification went away without an
// action (dismissed, expired or closed).
inline constexpr std::string_view kClosedActionId = "closed";

struct NotificationResponse {
  std::string notificationId;
  std::string actionId;  // an action's id, kDefaultActionId or kClosedActionId
  std::string categoryId;
  std::string title;
  std::string subtitle;
  std::string body;
  NotificationData data;  // as it was sent
  std::string userText;   // reply fields only; always empty on Linux
  base::Error error;      // set when the response could not be read
};

using NotificationResponseCallback = std::function<void(const NotificationResponse&)>;

// Every method may be called from any thread. The response callback runs on
// the service's own response task, never on the UI thread, so it may block.
class NotificationService {
 public:
  virtual ~NotificationService() = default;

  // Connects to the desktop's notification server. An error means the
  // desktop has none (the application goes on without notifications).
  base::Error startup() { return startupImpl(); }
  // Stops delivering responses and lets go of the server. Idempotent.
  base::Error shutdown() { return shutdownImpl(); }
  // Registers (or replaces) a category of actions.
  base::Error registerCategory(const NotificationCategory& category) { return registerCategoryImpl(category); }
  // Sends a plain notification (no buttons).
  base::Error send(const Notification& n) { return sendImpl(n, false); }
  // Sends a notification with its category's buttons. Without a registered
  // category, or where the desktop shows no buttons, it goes out plain.
  base::Error sendWithActions(const Notification& n) { return sendImpl(n, true); }
  // Sets the one callback that receives every response; replaces an earlier one.
  void onResponse(NotificationResponseCallback callback);

 protected:
  virtual base::Error startupImpl() = 0;
  virtual base::Error shutdownImpl() = 0;
  virtual base::Error registerCategoryImpl(const NotificationCategory& category) = 0;
  virtual base::Error sendImpl(const Notification& n, bool withActions) = 0;

  // For backends: hands a response to the callback (if one is set).
  void deliver(const NotificationResponse& response) const;

 private:
  mutable std::mutex mu_;
  NotificationResponseCallback callback_;
};

}  // namespace desktop::shell
