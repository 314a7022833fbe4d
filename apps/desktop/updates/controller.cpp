/*
 * Decides once at start-up whether updates run, then drives the self-update engine from a timer
 * loop and from manual checks, each on its own thread. configureUpdates goes through its refusals
 * before it touches the application; past them it registers the listener and the shut-down task,
 * then starts the loop. A staged release travels as an event: the engine calls onReady, which
 * emits it, and the listener hands the version to the notice. The threads borrow Impl by raw
 * pointer, so shutdown cancels their contexts and joins them before Impl goes.
 */
#include "apps/desktop/updates/controller.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "apps/desktop/internal/updates/artifact.h"
#include "apps/desktop/internal/updates/key.h"
#include "apps/desktop/internal/updates/location.h"
#include "apps/desktop/internal/updates/provider.h"
#include "apps/desktop/updates/engine/platform.h"
#include "pkg/base/http.h"
#include "pkg/base/log.h"
#include "pkg/base/quote.h"

namespace desktop::autoupdate {
namespace {

// A task of a manual check, with a flag it sets when it has finished.
struct ManualTask {
  std::shared_ptr<std::atomic<bool>> finished;
  std::jthread thread;
};

// Joins a task, unless the caller is that task itself (then it is let go).
void joinUnlessSelf(std::jthread& thread) {
  // False for a thread already joined or never started, so the destructor can run shutdown again
  // after the shut-down task did.
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

bool isHttpsUrl(const std::string& text) {
  auto url = base::Url::parse(text);
  return url && url->scheme == "https" && !url->hostname().empty() && url->rawQuery.empty() &&
         url->fragment.empty() && !url->forceQuery;
}

}  // namespace

Dependencies Dependencies::standard() {
  return Dependencies{
      .publicKey = [] { return updates::PinnedPublicKey(); },
      .checkLocation = [] { return updates::CheckLocation(); },
      .setUpEngine = [](selfupdate::Config config) { return selfupdate::setUp(std::move(config)); },
      .wait = [](const base::Context& ctx,
                 std::chrono::milliseconds delay) { return !ctx.waitFor(delay); },
  };
}

struct UpdateController::Impl {
  Impl(std::shared_ptr<selfupdate::Engine> engineIn, UpdateSettings settingsIn,
       Dependencies dependenciesIn)
      : engine(std::move(engineIn)),
        settings(std::move(settingsIn)),
        dependencies(std::move(dependenciesIn)),
        loop(base::Context::withCancel(base::Context::background())),
        manual(base::Context::withCancel(base::Context::background())) {}

  ~Impl() { shutdown(); }

  // Ends the timer loop and every manual check, and waits for their tasks.
  // Cancelling aborts a request or download in flight at once.
  void shutdown() {
    // Cancel before joining: a task asleep in its wait would otherwise hold the quit for up to a
    // whole interval.
    loop.second();
    manual.second();
    std::vector<ManualTask> tasks;
    {
      // Setting the flag and taking the list under one lock means no check can start unseen in
      // between. The joins happen after the lock is released, so checkNow is not blocked by them.
      std::lock_guard lock(tasksMu);
      stopped = true;
      tasks.swap(manualTasks);
    }
    for (ManualTask& task : tasks) joinUnlessSelf(task.thread);
    joinUnlessSelf(loopThread);
  }

  const std::shared_ptr<selfupdate::Engine> engine;
  const UpdateSettings settings;
  const Dependencies dependencies;
  // Never reset, so even a failed restart is not tried twice.
  std::atomic<bool> applying{false};

  // The timer loop's context, and the one of manual checks; both end at quit.
  const std::pair<base::Context, base::CancelFunc> loop;
  const std::pair<base::Context, base::CancelFunc> manual;

  std::mutex tasksMu;
  bool stopped = false;  // guarded by tasksMu
  std::vector<ManualTask> manualTasks;
  std::jthread loopThread;
};

void UpdateController::checkNow() const {
  if (!impl_) return;
  std::lock_guard lock(impl_->tasksMu);
  if (impl_->stopped) return;
  // Erasing an entry joins its thread while tasksMu is held. That wait is short, because setting
  // the flag is the last thing the task does.
  std::erase_if(impl_->manualTasks, [](const ManualTask& task) { return task.finished->load(); });
  // One manual check at a time: a second click while one runs only logs.
  if (!impl_->manualTasks.empty()) {
    base::logf("auto-update: a manual check is already running");
    return;
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  Impl* impl = impl_.get();
  impl_->manualTasks.push_back(
      ManualTask{finished, std::jthread([impl, finished] {
                   if (base::Error err = impl->engine->checkAndInstall(impl->manual.first)) {
                     base::logf("auto-update: manual check failed: {}", err.message());
                   }
                   finished->store(true);
                 })});
}

bool UpdateController::applyPendingUpdate(selfupdate::Relaunch relaunch) const {
  if (!impl_) return true;
  if (impl_->engine->state() != selfupdate::kStateReady) return true;
  // The engine's restart may request a quit before it returns, which enters this hook again. The
  // exchange tests and sets in one step, so the inner entry, or one on another thread, leaves
  // here.
  if (impl_->applying.exchange(true)) return true;
  base::logf("auto-update: applying the staged update on quit");
  if (relaunch == selfupdate::Relaunch::No) {
    base::logf(
        "auto-update: the quit came from a signal; the new version starts at the next start");
  }
  // The background context keeps shutdown, which cancels the other two, from aborting the restart.
  if (base::Error err = impl_->engine->restart(base::Context::background(), relaunch)) {
    base::logf("auto-update: could not apply the staged update: {}", err.message());
  }
  return true;
}

void UpdateController::loop(const base::Context& ctx) const {
  if (impl_) runLoop(*impl_, ctx);
}

void UpdateController::checkAndStage(const base::Context& ctx) const {
  if (impl_) runCheckAndStage(*impl_, ctx);
}

void UpdateController::runLoop(Impl& impl, const base::Context& ctx) {
  if (!impl.dependencies.wait(ctx, impl.settings.firstCheck)) return;
  for (;;) {
    // A failed check only logs, so the loop goes on. With 30 s and 1 h, a check that starts at
    // 0:30 and takes two minutes is followed by one at 1:02:30.
    runCheckAndStage(impl, ctx);
    // The next check is an interval after the end of this one.
    if (!impl.dependencies.wait(ctx, impl.settings.interval)) return;
  }
}

void UpdateController::runCheckAndStage(Impl& impl, const base::Context& ctx) {
  selfupdate::Engine& engine = *impl.engine;
  if (engine.state() == selfupdate::kStateReady) return;
  auto offered = engine.check(ctx);
  // Two layers: the outer one is empty when the check failed, the inner one when there is nothing
  // newer.
  if (!offered) {
    base::logf("auto-update: check failed: {}", offered.error().message());
    return;
  }
  if (!*offered) return;
  const std::string version = (*offered)->version;
  base::logf("auto-update: downloading {}", version);
  if (base::Error err = engine.downloadAndInstall(ctx)) {
    base::logf("auto-update: staging {} failed: {}", version, err.message());
    return;
  }
  base::logf("auto-update: {} is staged and will be applied on quit", version);
}

UpdateController configureUpdates(const AppHooks& app, std::shared_ptr<updatenotice::State> notice,
                                  UpdateSettings settings, Dependencies dependencies) {
  // Used only to decide whether an artifact is published; the engine's config does not receive it.
  const std::string platform =
      settings.platform.empty() ? selfupdate::runningPlatform() : settings.platform;
  if (auto artifact = updates::ArtifactName(platform); !artifact) {
    base::logf("auto-update: not published for {}, disabled", platform);
    return {};
  }

  std::string version = settings.version;
  // Removes one "v": "v0.0.4" becomes "0.0.4", and a lone "v" becomes empty and is refused below.
  if (version.starts_with('v')) version.erase(0, 1);
  if (version.empty() || version == "dev") {
    base::logf("auto-update: this build is not versioned ({}), disabled",
               base::quote(settings.version));
    return {};
  }

  if (base::Error err = dependencies.checkLocation()) {
    base::logf("auto-update: {}, disabled", err.message());
    return {};
  }
  auto key = dependencies.publicKey();
  if (!key) {
    base::logf("auto-update: {}, disabled", key.error().message());
    return {};
  }

  std::string baseUrl = settings.baseUrl;
  while (baseUrl.ends_with('/')) baseUrl.pop_back();
  if (!isHttpsUrl(baseUrl)) {
    base::logf("auto-update: download base URL {} is not an https URL, disabled",
               base::quote(settings.baseUrl));
    return {};
  }
  auto provider = std::make_shared<updates::Provider>(baseUrl);

  selfupdate::Config config;
  config.runningVersion = version;
  config.providers.push_back(provider);
  config.publicKey = std::move(*key);
  // Copies emit instead of capturing app, a reference that may not outlive this call.
  config.onReady = [emit = app.emit](const selfupdate::Release& release) {
    emit(std::string(kUpdateReadyEvent), std::any(release));
  };
  config.requestQuit = app.quit;
  auto engine = dependencies.setUpEngine(std::move(config));
  if (!engine) {
    base::logf("auto-update: {}, disabled", engine.error().message());
    return {};
  }

  // The pointer form of any_cast gives null for another type instead of throwing, so foreign data
  // is ignored.
  app.onEvent(std::string(kUpdateReadyEvent), [notice](const std::any& data) {
    if (const auto* release = std::any_cast<selfupdate::Release>(&data);
        release != nullptr && notice) {
      notice->Staged(release->version);
    }
  });

  settings.version = version;
  settings.baseUrl = baseUrl;
  auto impl = std::make_shared<UpdateController::Impl>(std::move(*engine), std::move(settings),
                                                       std::move(dependencies));
  // Holding the shared pointer keeps Impl alive for this task even when every handle has been
  // dropped.
  app.registerShutdownTask([impl] { impl->shutdown(); });
  // The task holds no reference of its own: the controller outlives it, as
  // shutdown (or the last handle going) joins it.
  impl->loopThread =
      std::jthread([raw = impl.get()] { UpdateController::runLoop(*raw, raw->loop.first); });
  base::logf("auto-update: watching {}, running {}", impl->settings.baseUrl,
             impl->settings.version);
  return UpdateController(impl);
}

}  // namespace desktop::autoupdate
