// The background issue watcher: reads the feed at once and then on every
// tick, keeps a snapshot for the page, and hands each new occurrence of an
// issue to the notifier.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "apps/desktop/internal/issues/snapshot.h"
#include "pkg/base/context.h"
#include "pkg/base/result.h"

namespace desktop::issues {

// Run and Tick belong to the watcher's one task; Snapshot may be called from
// any thread at the same time. The lock guards the snapshot, the seen set
// and the last status line; reads, log lines and notifications happen
// without it.
class Watcher {
 public:
  // The feed read (Poller::Open in the program).
  using PollFunc = std::function<base::Result<std::vector<Issue>>(const base::Context&)>;
  // The announcer (Notifier::Announce in the program); called on the
  // watcher's task, one issue at a time.
  using NotifyFunc = std::function<void(const Issue&)>;

  static constexpr std::chrono::seconds kPeriod{45};

  // A watcher that has seen nothing; `period` is the time between reads.
  Watcher(PollFunc poll, NotifyFunc notify, std::chrono::steady_clock::duration period = kPeriod);

  // Reads at once, then on every tick of a ticker with the watcher's period
  // (a read that overruns leaves one pending tick, so the next read starts
  // right after it; further missed ticks are dropped). Returns when ctx
  // ends; ctx is also the reads' context, so the end cancels a read in
  // flight. Blocks the calling task.
  void Run(const base::Context& ctx);

  // One read: on failure the snapshot keeps its issues and gains the
  // classified failure ("issues: feed read failed (%s): %v", logged once
  // per change); on success the snapshot becomes the read's issues
  // ("issues: feed readable, %d open", once per change), then each new
  // occurrence is logged ("issues: announcing %s (%s, occurrence %d)") and
  // notified in feed order. New: a key not in the previous successful read,
  // after the first successful read, of an issue not acknowledged.
  void Tick(const base::Context& ctx);

  // A copy of what the page is shown. Any thread.
  issues::Snapshot Snapshot() const;

 private:
  std::vector<Issue> record(const std::vector<Issue>& list);
  void logOnce(const std::string& line);

  const PollFunc poll_;
  const NotifyFunc notify_;
  const std::chrono::steady_clock::duration period_;

  mutable std::mutex mu_;
  issues::Snapshot snap_;
  std::set<Key> seen_;
  bool primed_ = false;
  std::string last_;
};

}  // namespace desktop::issues
