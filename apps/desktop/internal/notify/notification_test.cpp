/*
 * Checks NotificationFor on an issue lacking label, message and machine: the title stands alone,
 * the "machineId" key stays with empty text, and no category means no hold button.
 */
#include "apps/desktop/internal/notify/notification.h"

#include <gtest/gtest.h>

namespace desktop::notify {
namespace {

TEST(NotificationForTest, AnIssueWithoutMessageOrMachineHasAnEmptyBodyAndMachineId) {
  issues::Issue issue;
  issue.ID = "iss-9";
  issue.Occurrence = 12;
  issue.Title = "Budget alert";
  const shell::Notification n = NotificationFor(issue);
  EXPECT_EQ(n.id, "iss-9#12");
  EXPECT_EQ(n.title, "Budget alert");
  EXPECT_EQ(n.body, "");
  EXPECT_EQ(n.data, (shell::NotificationData{{"machineId", ""}}));
  EXPECT_EQ(n.categoryId, "");
}

}  // namespace
}  // namespace desktop::notify
