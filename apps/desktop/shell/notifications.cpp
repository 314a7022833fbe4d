#include "apps/desktop/shell/notifications.h"

namespace desktop::shell {

void NotificationService::onResponse(NotificationResponseCallback callback) {
  std::lock_guard lock(mu_);
  callback_ = std::move(callback);
}

void NotificationService::deliver(const NotificationResponse& response) const {
  NotificationResponseCallback callback;
  {
    std::lock_guard lock(mu_);
    callback = callback_;
  }
  // Called outside the lock: the callback may take its own locks or block.
  if (callback) callback(response);
}

}  // namespace desktop::shell
