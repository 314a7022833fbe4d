/*
 * Serves callers in the order they asked: take blocks until its number comes up, and destroying
 * the Turn lets the next one in.
 */
#include "apps/desktop/internal/prefs/save_turns.h"

namespace desktop::prefs {

SaveTurns::Turn::~Turn() { turns_.finish(); }

SaveTurns::Turn SaveTurns::take() {
  std::unique_lock lock(mu_);
  const std::uint64_t mine = issued_++;
  next_.wait(lock, [&] { return serving_ == mine; });
  return Turn(*this);
}

std::uint64_t SaveTurns::taken() const {
  std::lock_guard lock(mu_);
  return issued_;
}

void SaveTurns::finish() {
  {
    std::lock_guard lock(mu_);
    ++serving_;
  }
  // Wakes every waiter, because a single wake-up could reach a thread whose number is not next.
  next_.notify_all();
}

}  // namespace desktop::prefs
