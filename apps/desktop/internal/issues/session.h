// The bound issues service: the page's read of the watcher's snapshot. It
// never touches the network.
#pragma once

#include <memory>

#include "apps/desktop/internal/issues/watcher.h"

namespace desktop::issues {

class Session {
 public:
  // A session without a watcher answers an empty, unpolled snapshot.
  explicit Session(std::shared_ptr<const Watcher> watcher) : watcher_(std::move(watcher)) {}

  // The watcher's snapshot. Any thread.
  issues::Snapshot Issues() const { return watcher_ ? watcher_->Snapshot() : issues::Snapshot{}; }

 private:
  std::shared_ptr<const Watcher> watcher_;
};

}  // namespace desktop::issues
