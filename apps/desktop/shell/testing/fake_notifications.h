// A NotificationService for tests of code that sends notifications: it
// records what is registered and sent, fails on request, and plays the user
// answering a notification. Thread-safe; responses are delivered on the
// thread that calls respond().
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/shell/notifications.h"

namespace desktop::shell::testing {

struct SentNotification {
  Notification notification;
  bool withActions = false;
};

class FakeNotificationService : public NotificationService {
 public:
  // Errors the next calls return (an empty Error means success).
  void failStartup(base::Error err);
  void failRegisterCategory(base::Error err);
  void failSend(base::Error err);
  void failShutdown(base::Error err);

  bool started() const;
  int shutdownCount() const;
  std::vector<NotificationCategory> categories() const;
  std::vector<SentNotification> sent() const;

  // Plays the user choosing an action (or kDefaultActionId, kClosedActionId)
  // on a notification sent earlier: delivers a response carrying what was
  // sent with it. False when no notification with that id was sent.
  bool respond(const std::string& notificationId, const std::string& actionId);
  // Delivers a response as given (for example one carrying an error).
  void respondRaw(const NotificationResponse& response) { deliver(response); }

 protected:
  base::Error startupImpl() override;
  base::Error shutdownImpl() override;
  base::Error registerCategoryImpl(const NotificationCategory& category) override;
  base::Error sendImpl(const Notification& n, bool withActions) override;

 private:
  mutable std::mutex mu_;
  base::Error startupError_, registerError_, sendError_, shutdownError_;
  bool started_ = false;
  int shutdowns_ = 0;
  std::vector<NotificationCategory> categories_;
  std::vector<SentNotification> sent_;
};

}  // namespace desktop::shell::testing
