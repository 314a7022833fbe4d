// NotificationService on Windows as balloons of the tray icon (until toasts
// are built). A balloon has no buttons, so a notification sent with its
// category's actions puts them in the tray menu instead, as items above the
// menu's last one ("Quit"), until another such notification replaces them,
// one of them is chosen, the service shuts down, or the tray entry stops
// needing the user's attention. Responses carry the same data map as on
// Linux and run on the service's own response task.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "apps/desktop/shell/notifications.h"
#include "apps/desktop/shell/win32/tray_notices.h"

namespace desktop::shell::win32 {

class BalloonNotificationService final : public NotificationService {
 public:
  // The sizes of NOTIFYICONDATAW's balloon fields, terminator included.
  static constexpr std::size_t kTitleField = 64;
  static constexpr std::size_t kBodyField = 256;

  explicit BalloonNotificationService(TrayNotices& board = TrayNotices::process());
  ~BalloonNotificationService() override;

 protected:
  base::Error startupImpl() override;
  base::Error shutdownImpl() override;
  base::Error registerCategoryImpl(const NotificationCategory& category) override;
  base::Error sendImpl(const Notification& n, bool withActions) override;

 private:
  class ResponseTask;

  TrayNotices& board_;
  std::mutex mu_;
  std::shared_ptr<ResponseTask> responses_;  // set while started
  std::map<std::string, NotificationCategory> categories_;
  std::uint64_t itemsGeneration_ = 0;  // of the items this service put up
};

}  // namespace desktop::shell::win32
