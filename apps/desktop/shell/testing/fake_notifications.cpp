/*
 * Records what is sent to a notification service and lets a test play the user's answer. Errors
 * set through the fail methods are returned by the matching calls until replaced, and one mutex
 * guards all the recorded state. Sending needs a successful startup first; respond() then builds
 * its answer from a recorded notification.
 */
#include "apps/desktop/shell/testing/fake_notifications.h"

#include <algorithm>

namespace desktop::shell::testing {

void FakeNotificationService::failStartup(base::Error err) {
  std::lock_guard lock(mu_);
  startupError_ = std::move(err);
}
void FakeNotificationService::failRegisterCategory(base::Error err) {
  std::lock_guard lock(mu_);
  registerError_ = std::move(err);
}
void FakeNotificationService::failSend(base::Error err) {
  std::lock_guard lock(mu_);
  sendError_ = std::move(err);
}
void FakeNotificationService::failShutdown(base::Error err) {
  std::lock_guard lock(mu_);
  shutdownError_ = std::move(err);
}

bool FakeNotificationService::started() const {
  std::lock_guard lock(mu_);
  return started_;
}
int FakeNotificationService::shutdownCount() const {
  std::lock_guard lock(mu_);
  return shutdowns_;
}
std::vector<NotificationCategory> FakeNotificationService::categories() const {
  std::lock_guard lock(mu_);
  return categories_;
}
std::vector<SentNotification> FakeNotificationService::sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

bool FakeNotificationService::respond(const std::string& notificationId, const std::string& actionId) {
  NotificationResponse response;
  {
    std::lock_guard lock(mu_);
    // The latest notification of that id, as a real server replaces by id.
    const auto it = std::find_if(sent_.rbegin(), sent_.rend(),
                                 [&](const SentNotification& s) { return s.notification.id == notificationId; });
    // An id that was never sent delivers nothing.
    if (it == sent_.rend()) return false;
    const Notification& n = it->notification;
    response = NotificationResponse{n.id, actionId, n.categoryId, n.title, n.subtitle, n.body, n.data, {}, {}};
  }
  // Runs after the lock is released, so a handler that sends or responds again does not deadlock
  // on mu_.
  deliver(response);
  return true;
}

base::Error FakeNotificationService::startupImpl() {
  std::lock_guard lock(mu_);
  // A failed startup leaves started_ as it was, so a service that never started still refuses to
  // send.
  if (startupError_) return startupError_;
  started_ = true;
  return {};
}

base::Error FakeNotificationService::shutdownImpl() {
  std::lock_guard lock(mu_);
  // The count goes up and the service stops even when an error is returned.
  ++shutdowns_;
  started_ = false;
  return shutdownError_;
}

base::Error FakeNotificationService::registerCategoryImpl(const NotificationCategory& category) {
  std::lock_guard lock(mu_);
  if (registerError_) return registerError_;
  // Registering an id again replaces the old category and moves it to the end of the list.
  std::erase_if(categories_, [&](const NotificationCategory& c) { return c.id == category.id; });
  categories_.push_back(category);
  return {};
}

base::Error FakeNotificationService::sendImpl(const Notification& n, bool withActions) {
  std::lock_guard lock(mu_);
  // A set error comes before the started check, so it is returned even by a service that is not
  // running; neither failure records the notification.
  if (sendError_) return sendError_;
  if (!started_) return base::newError("notification service not started");
  sent_.push_back(SentNotification{n, withActions});
  return {};
}

}  // namespace desktop::shell::testing
