/*
 * Reads the issue feed in a loop on one thread, keeps the outcome as a snapshot, and passes
 * occurrences that the previous successful read did not hold to the notifier. Run alternates Tick
 * with waitForRead, and Wake can cut that wait short from another thread. wakeMu_ covers the
 * wake-up fields, while mu_ covers the snapshot, the seen set and the last status line. Neither is
 * held during a read or a notification, so the notifier may call Snapshot itself.
 */
#include "apps/desktop/internal/issues/watcher.h"

#include "apps/desktop/internal/issues/ticker.h"
#include "pkg/base/env.h"
#include "pkg/base/log.h"

namespace desktop::issues {

std::chrono::steady_clock::duration Watcher::ConfiguredPeriod() {
  const auto period = base::env::testMilliseconds("FERNHOLLOW_TEST_FEED_PERIOD_MS");
  // A period of 0 would read without a pause.
  if (!period || period->count() == 0) return kPeriod;
  return *period;
}

Watcher::Watcher(PollFunc poll, NotifyFunc notify, std::chrono::steady_clock::duration period)
    : poll_(std::move(poll)), notify_(std::move(notify)), period_(period), readLimit_(period * 8 / 9) {}

void Watcher::Run(const base::Context& ctx) {
  Ticker ticker(period_);
  do {
    auto [readCtx, endRead] = base::Context::withTimeout(ctx, readLimit_);
    Tick(readCtx);
    endRead();
  } while (waitForRead(ctx, ticker));
}

bool Watcher::waitForRead(const base::Context& ctx, Ticker& ticker) {
  auto [waitCtx, endWait] = base::Context::withCancel(ctx);
  {
    std::lock_guard lock(wakeMu_);
    // A Wake during the read found no wait to end and left only this flag. Checking it and
    // publishing endWait_ under one lock leaves no gap in which a wake-up could be lost.
    if (wakePending_) {
      wakePending_ = false;
      return !ctx.done();
    }
    endWait_ = endWait;
  }
  const bool ticked = ticker.wait(waitCtx);
  {
    std::lock_guard lock(wakeMu_);
    endWait_ = nullptr;
    if (!ticked && !ctx.done()) wakePending_ = false;  // this wait was ended by Wake
  }
  endWait();
  // No tick while ctx is still live means that Wake ended the wait, which also calls for a read.
  return ticked || !ctx.done();
}

void Watcher::Wake() {
  base::CancelFunc endWait;
  {
    std::lock_guard lock(wakeMu_);
    wakePending_ = true;
    endWait = endWait_;
  }
  // Called after the lock is released, because waitForRead takes wakeMu_ as soon as its wait ends.
  if (endWait) endWait();
}

void Watcher::Tick(const base::Context& ctx) {
  auto result = poll_(ctx);
  if (!result) {
    Failure failure = Classify(result.error());
    {
      std::lock_guard lock(mu_);
      snap_.Failure = failure;
      snap_.Polled = true;
    }
    logOnce(fmt::format("issues: feed read failed ({}): {}", failure.Kind, result.error().message()));
    return;
  }

  // Both values are taken before the list is moved into the snapshot.
  std::vector<Issue> fresh = record(*result);
  const std::size_t open = result->size();
  {
    std::lock_guard lock(mu_);
    snap_ = issues::Snapshot{std::move(*result), std::nullopt, true};
  }
  logOnce(fmt::format("issues: feed readable, {} open", open));
  for (const Issue& issue : fresh) {
    base::logf("issues: announcing {} ({}, occurrence {})", issue.ID, issue.Type, issue.Occurrence);
    if (notify_) notify_(issue);
  }
}

issues::Snapshot Watcher::Snapshot() const {
  std::lock_guard lock(mu_);
  return snap_;
}

std::vector<Issue> Watcher::record(const std::vector<Issue>& list) {
  std::lock_guard lock(mu_);
  std::set<Key> now;
  std::vector<Issue> fresh;
  for (const Issue& issue : list) {
    Key key = issue.NotifyKey();
    const bool known = seen_.contains(key);
    now.insert(std::move(key));
    // With a#1 seen, a list of a#2 and an acknowledged b#1 yields only a#2. Both keys are still
    // remembered, so b#1 stays silent if its acknowledgement is withdrawn.
    if (!known && primed_ && !issue.Acked) fresh.push_back(issue);
  }
  seen_ = std::move(now);
  primed_ = true;
  return fresh;
}

void Watcher::logOnce(const std::string& line) {
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    // Only the directly preceding status counts, so an earlier line is logged again when its state
    // returns.
    changed = line != last_;
    last_ = line;
  }
  if (changed) base::logLine(line);
}

}  // namespace desktop::issues
