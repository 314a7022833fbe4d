/*
 * Hands balloons and menu items from the notification service to the tray under one mutex. Posting
 * queues a balloon and sends the attached window a message that carries no data; the tray then
 * collects the whole queue with takeBalloons. The generation number lets a sender withdraw its own
 * items without touching newer ones.
 */
#include "apps/desktop/shell/win32/tray_notices.h"

namespace desktop::shell::win32 {

TrayNotices& TrayNotices::process() {
  // Never destroyed: the service's response task may still reach it while
  // static objects go at exit.
  static TrayNotices* const board = new TrayNotices();
  return *board;
}

void TrayNotices::post(Balloon balloon) {
  std::lock_guard lock(mu_);
  waiting_.push_back(std::move(balloon));
  while (waiting_.size() > kMaxWaiting) waiting_.pop_front();
  if (window_ != nullptr) PostMessageW(window_, message_, 0, 0);
}

std::uint64_t TrayNotices::setItems(std::vector<Item> items) {
  std::lock_guard lock(mu_);
  items_ = std::move(items);
  return ++generation_;
}

void TrayNotices::clearIfCurrent(std::uint64_t generation) {
  std::lock_guard lock(mu_);
  if (generation == generation_) items_.clear();
}

void TrayNotices::attach(HWND window, UINT message) {
  std::lock_guard lock(mu_);
  window_ = window;
  message_ = message;
  // One message is enough for several balloons, because takeBalloons empties the queue.
  if (window_ != nullptr && !waiting_.empty()) PostMessageW(window_, message_, 0, 0);
}

void TrayNotices::detach(HWND window) {
  std::lock_guard lock(mu_);
  // A window already replaced by a later attach may detach late without cutting off its successor.
  if (window_ == window) window_ = nullptr;
}

std::vector<TrayNotices::Balloon> TrayNotices::takeBalloons() {
  std::lock_guard lock(mu_);
  std::vector<Balloon> out(std::make_move_iterator(waiting_.begin()),
                           std::make_move_iterator(waiting_.end()));
  waiting_.clear();
  return out;
}

TrayNotices::Items TrayNotices::items() const {
  std::lock_guard lock(mu_);
  return {generation_, items_};
}

void TrayNotices::clearItems() {
  std::lock_guard lock(mu_);
  items_.clear();
  ++generation_;
}

}  // namespace desktop::shell::win32
