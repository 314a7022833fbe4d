/*
 * Passes issue occurrences to the desktop's notification service and button presses back to a hold
 * function. New starts the service and wires up shut-down, category and responses; Announce then
 * sends through it. The response callback owns the hold function and does not touch the notifier,
 * so mu_ guards just the service pointer and the disabled flag.
 */
#include "apps/desktop/internal/notify/notifier.h"

#include "apps/desktop/internal/notify/notification.h"
#include "pkg/base/log.h"
#include "pkg/base/quote.h"

namespace desktop::notify {
namespace {

void respond(const Notifier::HoldFunc& onHold, const shell::NotificationResponse& response) {
  if (response.error) {
    base::logf("notifications: response error: {}", response.error.message());
    return;
  }
  if (response.actionId != kHoldAction) return;
  std::string machineId;
  // The type is tested before the read, so a number such as 42 leaves machineId empty, like a
  // missing entry.
  if (auto it = response.data.find(std::string(kMachineIdKey)); it != response.data.end() && it->second.is_string()) {
    machineId = it->second.get<std::string>();
  }
  // Comes before the category check, so a press that fails both is logged as having no machine id.
  if (machineId.empty()) {
    base::logf("notifications: Hold pressed with no machine id in the payload");
    return;
  }
  // Only a notification that offered the button can be answered with it: a
  // "hold" for any other one (a forged or stray signal) places no hold, but
  // leaves a trace like every other press.
  if (response.categoryId != kStoppingSoonCategory) {
    base::logf("notifications: Hold pressed on {}, which offers no hold; ignored",
               base::quote(response.notificationId));
    return;
  }
  if (onHold) onHold(machineId);
}

}  // namespace

std::shared_ptr<Notifier> Notifier::New(shell::Application& app, std::shared_ptr<shell::NotificationService> service,
                                        HoldFunc onHold) {
  std::shared_ptr<Notifier> notifier(new Notifier());
  base::Error err = service ? service->startup() : base::newError("no notification service");
  if (err) {
    base::logf("notifications: unavailable, continuing without them: {}", err.message());
    std::lock_guard lock(notifier->mu_);
    notifier->disabled_ = true;
    return notifier;
  }

  // Registered only once startup has succeeded, so a service that did not start is not shut down.
  // The task's own shared_ptr keeps the service alive until then.
  app.onShutdown([service] {
    if (base::Error err = service->shutdown()) base::logf("notifications: shutdown: {}", err.message());
  });
  if (base::Error err = service->registerCategory(StoppingSoonCategory())) {
    base::logf("notifications: could not register the Hold action: {}", err.message());
  }
  service->onResponse(
      [onHold = std::move(onHold)](const shell::NotificationResponse& response) { respond(onHold, response); });

  std::lock_guard lock(notifier->mu_);
  // Moved last, because the calls above still use `service`.
  notifier->svc_ = std::move(service);
  return notifier;
}

void Notifier::Announce(const issues::Issue& issue) const {
  std::shared_ptr<shell::NotificationService> svc;
  {
    // Copies the pointer and releases the lock before sending, so a slow send does not block
    // Disabled or another Announce.
    std::lock_guard lock(mu_);
    if (disabled_) return;
    svc = svc_;
  }
  if (!svc) return;
  const shell::Notification n = NotificationFor(issue);
  base::Error err = issue.CanHold ? svc->sendWithActions(n) : svc->send(n);
  if (err) base::logf("notifications: could not deliver {}: {}", base::quote(n.id), err.message());
}

bool Notifier::Disabled() const {
  std::lock_guard lock(mu_);
  return disabled_;
}

}  // namespace desktop::notify
