// The update controller: decides at start-up whether this run updates itself,
// checks for a newer release 30 seconds after start and then an hour after
// the end of each check, stages it through the self-update engine, and
// applies a staged update when the application quits. Every line it logs
// starts with "auto-update: ".
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "apps/desktop/internal/updatenotice/state.h"
#include "apps/desktop/updates/app_hooks.h"
#include "apps/desktop/updates/engine/engine.h"
#include "apps/desktop/updates/settings.h"
#include "pkg/base/context.h"
#include "pkg/base/result.h"

namespace desktop::autoupdate {

// What configureUpdates uses from outside; tests replace them.
struct Dependencies {
  // The verification key (DER SubjectPublicKeyInfo).
  std::function<base::Result<std::vector<unsigned char>>()> publicKey;
  // Whether the running copy may replace itself.
  std::function<base::Error()> checkLocation;
  // Sets the engine up.
  std::function<base::Result<std::shared_ptr<selfupdate::Engine>>(selfupdate::Config)> setUpEngine;
  // Waits `delay` unless the context ends first; true when the delay passed.
  std::function<bool(const base::Context&, std::chrono::milliseconds delay)> wait;

  // The program's own: the pinned key, the location check, the real engine
  // and the steady clock.
  static Dependencies standard();
};

// A handle to the controller; copies share it. A default-made handle is "no
// controller" (updates disabled): enabled() is false, checkNow() does
// nothing and applyPendingUpdate() answers true at once.
class UpdateController {
 public:
  UpdateController() = default;

  // True when updates are configured; the tray then offers "Check for Updates".
  bool enabled() const { return impl_ != nullptr; }
  // "Check for Updates": check and install on a task of its own; a failure
  // logs "auto-update: manual check failed: %v". One runs at a time: while
  // one runs, another request only logs "auto-update: a manual check is
  // already running". Returns at once. The task ends at quit at the latest.
  void checkNow() const;
  // The application's should-quit hook; always true. With an update staged,
  // the first entry logs "auto-update: applying the staged update on quit"
  // and starts the engine's restart; later entries (the engine's own quit
  // request among them) do nothing. Safe to call on the UI thread: it only
  // starts a process. A quit by signal passes Relaunch::No: the update is
  // put in place but the new version starts only at the next start.
  bool applyPendingUpdate(selfupdate::Relaunch relaunch = selfupdate::Relaunch::Yes) const;

  // The timer loop: waits firstCheck, then checkAndStage and interval, until
  // the context ends. Runs on the controller's own task.
  void loop(const base::Context& ctx) const;
  // One timed check: nothing while an update is staged; else check, and
  // download and install a newer release, logging the outcome.
  void checkAndStage(const base::Context& ctx) const;

 private:
  struct Impl;
  explicit UpdateController(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  static void runLoop(Impl& impl, const base::Context& ctx);
  static void runCheckAndStage(Impl& impl, const base::Context& ctx);
  friend UpdateController configureUpdates(const AppHooks&, std::shared_ptr<updatenotice::State>,
                                           UpdateSettings, Dependencies);
  std::shared_ptr<Impl> impl_;
};

// Sets updates up at start-up, or logs why they are disabled and returns no
// controller: "auto-update: not published for %s, disabled", "auto-update:
// this build is not versioned (%q), disabled", "auto-update: download base
// URL %q is not an https URL, disabled", or "auto-update: %v, disabled" when
// the location check, the signing key or the engine's set-up fails. On
// success it registers the update-ready listener (which records the staged
// version in `notice`) and a shut-down task that ends the controller's
// tasks, starts the timer loop, and logs "auto-update: watching %s, running
// %s". Call on the main thread before the application runs.
UpdateController configureUpdates(const AppHooks& app, std::shared_ptr<updatenotice::State> notice,
                                  UpdateSettings settings = buildSettings(),
                                  Dependencies dependencies = Dependencies::standard());

}  // namespace desktop::autoupdate
