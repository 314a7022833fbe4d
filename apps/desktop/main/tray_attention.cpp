#include "apps/desktop/main/tray_attention.h"

#include <algorithm>

namespace desktop::app {

bool needsAttention(const std::vector<issues::Issue>& open) {
  return std::ranges::any_of(open, [](const issues::Issue& i) { return i.Type == issues::kMachineStoppingSoon; });
}

void TrayAttention::update(const std::vector<issues::Issue>& open) {
  const bool wanted = needsAttention(open);
  std::lock_guard lock(mu_);
  if (wanted == wanted_) return;
  wanted_ = wanted;
  if (app_ != nullptr) app_->dispatchToUi([this] { apply(); });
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
  if (tray_ != nullptr) tray_->setAttention(wanted_);
}

}  // namespace desktop::app
