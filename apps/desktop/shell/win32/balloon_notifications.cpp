#include "apps/desktop/shell/win32/balloon_notifications.h"

#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>

#include "apps/desktop/shell/platform.h"
#include "apps/desktop/shell/win32/field_text.h"
#include "pkg/base/utf16.h"

namespace desktop::shell {

namespace win32 {

// The thread that hands responses to the callback: the tray's thread only
// queues them, so a response that blocks (a hold on the network) never holds
// up the UI.
class BalloonNotificationService::ResponseTask {
 public:
  explicit ResponseTask(const BalloonNotificationService& service) : service_(service) {
    thread_ = std::thread([this] { run(); });
  }
  ~ResponseTask() { stop(); }

  // Dropped once stopped.
  void push(NotificationResponse response) {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    queue_.push_back(std::move(response));
    wake_.notify_one();
  }
  // Waits for a response being delivered; drops those still queued.
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      queue_.clear();
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      NotificationResponse response = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      service_.deliver(response);
      lock.lock();
    }
  }

  const BalloonNotificationService& service_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<NotificationResponse> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

BalloonNotificationService::BalloonNotificationService(TrayNotices& board) : board_(board) {}

BalloonNotificationService::~BalloonNotificationService() { shutdownImpl(); }

base::Error BalloonNotificationService::startupImpl() {
  std::lock_guard lock(mu_);
  // Balloons need nothing to start: a tray icon that comes later shows
  // those sent before it.
  if (!responses_) responses_ = std::make_shared<ResponseTask>(*this);
  return {};
}

base::Error BalloonNotificationService::shutdownImpl() {
  std::shared_ptr<ResponseTask> responses;
  {
    std::lock_guard lock(mu_);
    responses = std::move(responses_);
    if (!responses) return {};
    // Nothing is left in the menu that could answer a stopped service.
    board_.clearIfCurrent(itemsGeneration_);
  }
  // Outside the lock: a response being delivered may send.
  responses->stop();
  return {};
}

base::Error BalloonNotificationService::registerCategoryImpl(const NotificationCategory& category) {
  if (category.id.empty()) return base::newError("a notification category needs an id");
  for (const auto& action : category.actions) {
    if (action.id.empty() || action.title.empty()) {
      return base::newError("category {}: an action needs an id and a title", category.id);
    }
    if (action.id == kDefaultActionId || action.id == kClosedActionId) {
      return base::newError("category {}: the action id {} is reserved", category.id, action.id);
    }
  }
  std::lock_guard lock(mu_);
  categories_[category.id] = category;
  return {};
}

base::Error BalloonNotificationService::sendImpl(const Notification& n, bool withActions) {
  std::lock_guard lock(mu_);
  if (!responses_) return base::newError("notification service not started");

  const std::weak_ptr<ResponseTask> task = responses_;
  NotificationResponse answered{n.id, {}, n.categoryId, n.title, n.subtitle, n.body, n.data, {}, {}};
  const auto respond = [task, answered](std::string_view actionId) {
    if (const auto responses = task.lock()) {
      NotificationResponse response = answered;
      response.actionId = std::string(actionId);
      responses->push(std::move(response));
    }
  };

  const std::string body = n.subtitle.empty() ? n.body : n.subtitle + "\n" + n.body;
  board_.post({fitField(base::widen(n.title), kTitleField), fitField(base::widen(body), kBodyField),
               respond});

  // The buttons become menu items; a notification without them leaves the
  // items of the last one that had them.
  if (!withActions || n.categoryId.empty()) return {};
  const auto category = categories_.find(n.categoryId);
  if (category == categories_.end() || category->second.actions.empty()) return {};
  std::vector<TrayNotices::Item> items;
  for (const NotificationAction& action : category->second.actions) {
    items.push_back({action.title, [respond, id = action.id] { respond(id); }});
  }
  itemsGeneration_ = board_.setItems(std::move(items));
  return {};
}

}  // namespace win32

// The application's name is the program's own on Windows: balloons show the
// tray icon's program.
std::unique_ptr<NotificationService> newNotificationService(const std::string& /*appName*/) {
  return std::make_unique<win32::BalloonNotificationService>();
}

}  // namespace desktop::shell
