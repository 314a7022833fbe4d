// Desktop notifications for new issue occurrences, with the button that
// places a one-hour hold. Best effort: every failure is a log line.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "apps/desktop/internal/issues/issue.h"
#include "apps/desktop/shell/application.h"
#include "apps/desktop/shell/notifications.h"

namespace desktop::notify {

class Notifier {
 public:
  // Places a hold on a machine; called on the notification service's
  // response task with a non-empty machine id.
  using HoldFunc = std::function<void(const std::string& machineId)>;

  // Starts `service`. When it does not start: logs "notifications:
  // unavailable, continuing without them: %v" and gives a disabled notifier
  // (nothing registered). Otherwise registers with `app` a shut-down task
  // that shuts the service down (logging "notifications: shutdown: %v" on
  // error), registers the stopping-soon category (a failure is logged as
  // "notifications: could not register the Hold action: %v" and start-up
  // goes on) and the response callback: a "hold" response calls onHold with
  // the text "machineId" of its data, or logs "notifications: Hold pressed
  // with no machine id in the payload" when there is none, or "notifications:
  // Hold pressed on %q, which offers no hold; ignored" when it answers a
  // notification outside the stopping-soon category; a response with an
  // error logs "notifications: response error: %v"; other responses are
  // ignored.
  // Never fails. Call on the main thread before the watcher starts.
  static std::shared_ptr<Notifier> New(shell::Application& app, std::shared_ptr<shell::NotificationService> service,
                                       HoldFunc onHold);

  // Sends the notification for one issue occurrence (NotificationFor), with
  // the category's buttons when the issue CanHold. Does nothing when
  // disabled; a send error is logged as "notifications: could not deliver
  // %q: %v" and not retried. Runs on the watcher's task; any thread.
  void Announce(const issues::Issue& issue) const;

  // True when the service did not start.
  bool Disabled() const;

 private:
  Notifier() = default;

  mutable std::mutex mu_;
  std::shared_ptr<shell::NotificationService> svc_;
  bool disabled_ = false;
};

}  // namespace desktop::notify
