/*
 * Forwards the page's calls to the shared State; without one, a query answers none and a restart
 * request does nothing.
 */
#include "apps/desktop/internal/updatenotice/session.h"

namespace desktop::updatenotice {

std::optional<Notice> Session::PendingUpdate() const {
  if (!state_) return std::nullopt;
  return state_->Pending();
}

void Session::RestartForUpdate() const {
  if (state_) state_->Restart();
}

}  // namespace desktop::updatenotice
