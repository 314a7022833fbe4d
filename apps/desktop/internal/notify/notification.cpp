/*
 * Turns issues into plain values for the shell; both functions take the category id from one
 * constant, so the category registered at start-up matches the one put on a notification.
 */
#include "apps/desktop/internal/notify/notification.h"

#include <fmt/format.h>

namespace desktop::notify {

shell::NotificationCategory StoppingSoonCategory() {
  shell::NotificationCategory category;
  category.id = std::string(kStoppingSoonCategory);
  category.actions.push_back({std::string(kHoldAction), std::string(kHoldTitle), false});
  category.hasReplyField = false;
  return category;
}

shell::Notification NotificationFor(const issues::Issue& issue) {
  shell::Notification n;
  n.id = fmt::format("{}#{}", issue.ID, issue.Occurrence);
  n.title = issue.TargetLabel.empty() ? issue.Title : fmt::format("{}: {}", issue.TargetLabel, issue.Title);
  n.body = issue.Message;
  // Set even when the id is empty; the notifier's response handler treats empty text as no
  // machine.
  n.data[std::string(kMachineIdKey)] = issue.MachineID;
  if (issue.CanHold) n.categoryId = std::string(kStoppingSoonCategory);
  return n;
}

}  // namespace desktop::notify
