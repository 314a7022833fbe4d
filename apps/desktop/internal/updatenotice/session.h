// The page's view of a staged update: a bound service with two operations.
#pragma once

#include <memory>
#include <optional>

#include "apps/desktop/internal/updatenotice/notice.h"
#include "apps/desktop/internal/updatenotice/state.h"

namespace desktop::updatenotice {

class Session {
 public:
  // A session over no State answers none and ignores restart requests.
  explicit Session(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // The staged update, or none (null on the page) while nothing is staged.
  std::optional<Notice> PendingUpdate() const;
  // The page's "Install and reopen": State::Restart.
  void RestartForUpdate() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace desktop::updatenotice
