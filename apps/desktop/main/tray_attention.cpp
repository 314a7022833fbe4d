/*
 * Reduces the open issues to one flag and shows it on the tray. update() and held() edit the
 * machine list under mu_, then hand their lock to changed(), which sends apply() to the UI thread
 * only when the flag flips while attached. attach() calls apply() itself, so a flag worked out
 * earlier shows too.
 */
#include "apps/desktop/main/tray_attention.h"

#include <algorithm>

namespace desktop::app {

bool needsAttention(const std::vector<issues::Issue>& open) {
  return std::ranges::any_of(open, [](const issues::Issue& i) { return i.Type == issues::kMachineStoppingSoon; });
}

void TrayAttention::update(const std::vector<issues::Issue>& open) {
  std::unique_lock lock(mu_);
  warned_.clear();
  for (const issues::Issue& issue : open) {
    if (needsAttention({issue})) warned_.push_back(issue.MachineID);
  }
  changed(lock);
}

void TrayAttention::held(const std::string& machineId) {
  std::unique_lock lock(mu_);
  std::erase(warned_, machineId);
  changed(lock);
}

void TrayAttention::changed(std::unique_lock<std::mutex>& lock) {
  const bool wanted = !warned_.empty();
  if (wanted == wanted_ || app_ == nullptr) {
    // Kept up to date even without an application, for a later attach().
    wanted_ = wanted;
    return;
  }
  wanted_ = wanted;
  shell::Application* app = app_;
  // Unlocked: on the UI thread the work runs at once and takes the lock.
  // The application outlives detach(), after which apply() does nothing.
  lock.unlock();
  app->dispatchToUi([this] { apply(); });
}

void TrayAttention::attach(shell::Application& app, shell::Tray& tray) {
  {
    std::lock_guard lock(mu_);
    app_ = &app;
    tray_ = &tray;
  }
  apply();
}

void TrayAttention::detach() {
  std::lock_guard lock(mu_);
  app_ = nullptr;
  tray_ = nullptr;
}

void TrayAttention::apply() {
  std::lock_guard lock(mu_);
  // Reads the flag as it is now, so late work shows the newest state.
  if (tray_ != nullptr) tray_->setAttention(wanted_);
}

}  // namespace desktop::app
