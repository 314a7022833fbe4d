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

class Ticker;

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

  // kPeriod, or the test setting FERNHOLLOW_TEST_FEED_PERIOD_MS (whole
  // milliseconds, above 0), which lets an end-to-end test see the next read
  // within seconds. Never set in use.
  static std::chrono::steady_clock::duration ConfiguredPeriod();

  // A watcher that has seen nothing; `period` is the time between reads.
  // Each read of Run is given 8/9 of it (40 s of 45 s), so a server that
  // never answers cannot hold the watcher past its next tick.
  Watcher(PollFunc poll, NotifyFunc notify, std::chrono::steady_clock::duration period = kPeriod);

  // Reads at once, then on every tick of a ticker with the watcher's period
  // (a read that overruns leaves one pending tick, so the next read starts
  // right after it; further missed ticks are dropped), and right away after
  // a Wake, without moving the ticks. Returns when ctx ends; each read's
  // context is a child of ctx with the read limit, so the end cancels a
  // read in flight. Blocks the calling task.
  void Run(const base::Context& ctx);

  // Asks Run for one read now (after the read in flight, if any); wake-ups
  // that come before that read starts make one read. Any thread.
  void Wake();

  // The time limit of each read of Run.
  std::chrono::steady_clock::duration ReadLimit() const { return readLimit_; }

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
  // Waits for the next tick or a wake-up: true to read, false once ctx ended.
  bool waitForRead(const base::Context& ctx, Ticker& ticker);

  const PollFunc poll_;
  const NotifyFunc notify_;
  const std::chrono::steady_clock::duration period_;
  const std::chrono::steady_clock::duration readLimit_;

  std::mutex wakeMu_;  // guards the two below, never held while waiting
  bool wakePending_ = false;
  base::CancelFunc endWait_;  // ends Run's current wait; empty while it reads

  mutable std::mutex mu_;
  issues::Snapshot snap_;
  std::set<Key> seen_;
  bool primed_ = false;
  std::string last_;
};

}  // namespace desktop::issues
