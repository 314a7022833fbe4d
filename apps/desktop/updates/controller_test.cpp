/*
 * Runs the controller against fakes: FakeApp supplies the application's hooks, FakeEngine the
 * engine and ManualTimer the wait between checks. The fixture's configure() connects them and
 * routes both the should-quit hook and the notice's restart through the fake application. The
 * timer loop and manual checks still run on real threads, so tests wait for a recorded call, delay
 * or log line before they assert on what those threads did. A quit joins the threads, and TearDown
 * makes sure that one has happened before the fixture's members are destroyed.
 */
#include "apps/desktop/updates/controller.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "apps/desktop/internal/updates/key.h"
#include "pkg/base/log.h"

namespace desktop::autoupdate {
namespace {

using namespace std::chrono_literals;

// The window shell's quit sequence without a window: the should-quit hook,
// then the shut-down tasks once, in order (entering quit again from inside
// the hook is allowed, as the engine's restart does). Events reach their
// listeners at once.
class FakeApp {
 public:
  // The hooks capture this object, so it must outlive them. Sets from separate calls share one
  // state, which lets a test emit through a fresh set and still reach the controller's listener.
  AppHooks hooks() {
    return AppHooks{
        .quit = [this] { quit(); },
        .registerShutdownTask =
            [this](std::function<void()> task) { tasks.push_back(std::move(task)); },
        .onEvent =
            [this](const std::string& name, std::function<void(const std::any&)> listener) {
              std::lock_guard lock(mu_);
              listeners[name].push_back(std::move(listener));
            },
        .emit =
            [this](const std::string& name, std::any data) {
              // Copied under the lock and called after it is released, so a listener may register
              // another or emit again without deadlocking on mu_.
              std::vector<std::function<void(const std::any&)>> found;
              {
                std::lock_guard lock(mu_);
                found = listeners[name];
              }
              for (auto& listener : found) listener(data);
            },
    };
  }

  // With an update staged this nests: the hook starts the restart, which calls quit again. The
  // inner call gets true from the hook, sets quitting and runs the tasks; the outer one then stops
  // at the quitting test. quitCalls ends at 2, but the tasks run once.
  void quit() {
    ++quitCalls;
    if (shouldQuit && !shouldQuit()) return;
    if (quitting) return;
    // Set before the tasks run, so a quit requested from inside a task does not start them again.
    quitting = true;
    for (auto& task : tasks) task();
  }

  std::function<bool()> shouldQuit;
  std::vector<std::function<void()>> tasks;
  std::map<std::string, std::vector<std::function<void(const std::any&)>>> listeners;
  int quitCalls = 0;
  bool quitting = false;

 private:
  std::mutex mu_;
};

// An engine whose answers the test sets; it records every call. A gated
// operation waits until the test opens the gate or its context ends.
class FakeEngine : public selfupdate::Engine {
 public:
  // Keeps the config so that tests can inspect it and the fake can call its onReady and
  // requestQuit.
  explicit FakeEngine(selfupdate::Config config) : config(std::move(config)) {}

  // Records the call by hand because record() is not const; mu_ and calls are mutable for the same
  // reason.
  std::string state() const override {
    std::lock_guard lock(mu_);
    calls.push_back("state");
    return stateWord;
  }
  base::Result<std::optional<selfupdate::Release>> check(const base::Context& ctx) override {
    // Recorded before the gate, so a test that waits for "check" knows the operation is in flight.
    record("check");
    if (base::Error err = gate(ctx, gateCheck)) return base::fail(err);
    std::lock_guard lock(mu_);
    if (checkError) return base::fail(checkError);
    return offer;
  }
  base::Error downloadAndInstall(const base::Context& ctx) override {
    {
      // Recorded together, so a test that saw the call sees the download.
      std::lock_guard lock(mu_);
      calls.push_back("downloadAndInstall");
      downloading = true;
      changed_.notify_all();
    }
    // gate() takes mu_ itself, so it has to be called with the lock released.
    base::Error err = gate(ctx, gateDownload);
    std::optional<selfupdate::Release> staged;
    {
      std::lock_guard lock(mu_);
      downloading = false;
      if (!err) err = downloadError;
      if (!err) {
        stateWord = "ready";
        staged = offer;
      }
    }
    // Called without the lock, since the event runs listeners that could ask the engine something
    // and would then block on mu_. The state is already "ready" by now. With no offer set, nothing
    // is announced.
    if (staged) config.onReady(*staged);
    return err;
  }
  base::Error checkAndInstall(const base::Context& ctx) override {
    record("checkAndInstall");
    {
      std::lock_guard lock(mu_);
      // Comes before the gate, so a check made during a download is refused at once instead of
      // waiting.
      if (downloading) return base::newError("an update download is already in progress");
    }
    if (base::Error err = gate(ctx, gateManual)) return err;
    std::lock_guard lock(mu_);
    return manualError;
  }
  base::Error restart(const base::Context&, selfupdate::Relaunch relaunch) override {
    record(relaunch == selfupdate::Relaunch::Yes ? "restart" : "restart without relaunch");
    // A failed restart returns before it requests a quit, so the should-quit hook is entered once
    // in that case and twice on success.
    if (restartError) return restartError;
    config.requestQuit();
    return {};
  }

  void open() {
    std::lock_guard lock(mu_);
    gateCheck = gateDownload = gateManual = false;
    changed_.notify_all();
  }
  // Searches the whole history: a call made earlier satisfies it at once, and a second call of the
  // same name cannot be told from the first. It has no time limit.
  void awaitCall(const std::string& name) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return std::find(calls.begin(), calls.end(), name) != calls.end(); });
  }
  std::vector<std::string> callsSoFar() const {
    std::lock_guard lock(mu_);
    return calls;
  }
  // Mostly used to drop "state", so that an assertion covers the operations and not how often the
  // state was asked.
  std::vector<std::string> callsBut(const std::string& skipped) const {
    std::vector<std::string> out;
    for (const std::string& c : callsSoFar()) {
      if (c != skipped) out.push_back(c);
    }
    return out;
  }

  selfupdate::Config config;
  // Set by the test (under no contention: before the engine is used, or with open()).
  std::string stateWord = "idle";
  std::optional<selfupdate::Release> offer;
  // A default-made error means success, so a test sets only the failure it wants.
  base::Error checkError, downloadError, manualError, restartError;
  bool gateCheck = false, gateDownload = false, gateManual = false;
  bool downloading = false;
  base::Error lastGateError;

 private:
  void record(const std::string& name) {
    std::lock_guard lock(mu_);
    calls.push_back(name);
    changed_.notify_all();
  }
  // The flag comes by reference so that the loop sees open() change it; a copy would stay closed.
  // Nothing notifies changed_ when a context ends, hence the 2 ms waits that look at it again.
  base::Error gate(const base::Context& ctx, const bool& closed) {
    std::unique_lock lock(mu_);
    while (closed && !ctx.done()) changed_.wait_for(lock, 2ms);
    // An ended context wins even when the gate is open.
    return ctx.done() ? ctx.err() : base::Error();
  }

  mutable std::mutex mu_;
  std::condition_variable changed_;
  mutable std::vector<std::string> calls;
};

// A timer the test advances by hand; it records every delay asked for.
class ManualTimer {
 public:
  bool wait(const base::Context& ctx, std::chrono::milliseconds delay) {
    std::unique_lock lock(mu_);
    // Recorded before blocking, so once the n-th delay is seen, the check before it has ended and
    // its calls and log lines are complete.
    delays_.push_back(delay);
    changed_.notify_all();
    while (ticks_ == 0 && !ctx.done()) changed_.wait_for(lock, 2ms);
    // Cancelling wins over a tick that is still unused, so a quit cannot let one more check
    // through.
    if (ctx.done()) return false;
    --ticks_;
    return true;
  }
  void tick() {
    std::lock_guard lock(mu_);
    ++ticks_;
    changed_.notify_all();
  }
  // Waits until the loop has asked for its n-th delay.
  std::vector<std::chrono::milliseconds> awaitWaits(std::size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return delays_.size() >= n; });
    return delays_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int ticks_ = 0;
  std::vector<std::chrono::milliseconds> delays_;
};

selfupdate::Release release(const std::string& version) {
  selfupdate::Release r;
  r.version = version;
  return r;
}

// Gives up after 10 seconds and returns what there is, so the caller's comparison fails and shows
// the lines instead of hanging.
std::vector<std::string> awaitLines(const base::ScopedLogCapture& log, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (log.lines().size() < n && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  return log.lines();
}

class ControllerTest : public ::testing::Test {
 protected:
  // The platform is fixed so that results do not depend on the machine running the tests. The two
  // delays keep their defaults, which the timing test checks.
  UpdateSettings settings() const {
    return UpdateSettings{
        .version = "0.0.4", .baseUrl = "https://downloads.test/desktop", .platform = "linux"};
  }

  Dependencies dependencies() {
    return Dependencies{
        .publicKey = [] { return updates::PinnedPublicKey(); },
        .checkLocation = [] { return base::Error(); },
        .setUpEngine =
            [this](selfupdate::Config config) -> base::Result<std::shared_ptr<selfupdate::Engine>> {
          // Counted before the failure, so a refused set-up still shows as 1.
          ++setUps_;
          if (setUpError_) return base::fail(setUpError_);
          engine_ = std::make_shared<FakeEngine>(std::move(config));
          // Runs before the controller gets the engine, so no other thread can be using the fake
          // yet. For the same reason a test must assign prepare_ before it calls configure().
          prepare_(*engine_);
          return engine_;
        },
        .wait = [this](const base::Context& ctx,
                       std::chrono::milliseconds d) { return timer_.wait(ctx, d); },
    };
  }

  UpdateController configure(UpdateSettings s, Dependencies d) {
    UpdateController c = configureUpdates(app_.hooks(), notice_, std::move(s), std::move(d));
    // The hook holds a copy of the handle, so the controller stays alive in tests that ignore what
    // configure() returns.
    app_.shouldQuit = [c] { return c.applyPendingUpdate(); };
    notice_->OnRestart([this] { app_.quit(); });
    return c;
  }
  UpdateController configure() { return configure(settings(), dependencies()); }

  // Members are destroyed in reverse order, so timer_ goes before app_, which still holds the
  // controller. Without this quit the loop would be waiting on a destroyed timer. The hook is
  // cleared first so that the clean-up does not apply a staged update.
  void TearDown() override {
    if (!app_.quitting) {
      app_.shouldQuit = nullptr;
      app_.quit();
    }
  }

  base::ScopedLogCapture log_;
  FakeApp app_;
  std::shared_ptr<updatenotice::State> notice_ = std::make_shared<updatenotice::State>();
  ManualTimer timer_;
  std::function<void(FakeEngine&)> prepare_ = [](FakeEngine&) {};
  std::shared_ptr<FakeEngine> engine_;
  base::Error setUpError_;
  int setUps_ = 0;
};

// One reason to refuse: change spoils otherwise good settings or dependencies, and line is the
// single log line expected.
struct Refusal {
  std::string name;
  std::function<void(UpdateSettings&, Dependencies&)> change;
  std::string line;
  // True only where the refusal comes from the engine's own set-up; the other cases must stop
  // before reaching it.
  bool engineSetUp = false;
};

class ConfigureRefusalTest : public ControllerTest,
                             public ::testing::WithParamInterface<Refusal> {};

TEST_P(ConfigureRefusalTest, LogsWhyAndGivesNoController) {
  UpdateSettings s = settings();
  Dependencies d = dependencies();
  GetParam().change(s, d);
  // The error lives in the fixture, out of reach of change, so this case is picked by name.
  // Setting it after dependencies() works because the lambda reads it when called.
  if (GetParam().name == "EngineSetUp") setUpError_ = base::newError("the engine cannot run here");
  UpdateController c = configure(s, d);
  EXPECT_FALSE(c.enabled());
  EXPECT_EQ(log_.lines(), std::vector<std::string>{GetParam().line});
  EXPECT_EQ(setUps_, GetParam().engineSetUp ? 1 : 0);
  // A refusal must leave the application untouched, with neither a shut-down task nor a listener.
  EXPECT_TRUE(app_.tasks.empty());
  EXPECT_TRUE(app_.listeners.empty());
  // With no controller: the hook answers true at once and checkNow does nothing.
  EXPECT_TRUE(c.applyPendingUpdate());
  c.checkNow();
  c.checkAndStage(base::Context::background());
  EXPECT_EQ(log_.lines().size(), 1u);
}

// The names become part of the test names, so they hold only letters and digits. "v" and "" are
// separate cases because the first becomes empty only after its prefix is removed.
INSTANTIATE_TEST_SUITE_P(
    Reasons, ConfigureRefusalTest,
    ::testing::Values(
        Refusal{"Unpublished", [](UpdateSettings& s, Dependencies&) { s.platform = "plan9"; },
                "auto-update: not published for plan9, disabled"},
        Refusal{"Dev", [](UpdateSettings& s, Dependencies&) { s.version = "dev"; },
                R"(auto-update: this build is not versioned ("dev"), disabled)"},
        Refusal{"Empty", [](UpdateSettings& s, Dependencies&) { s.version = ""; },
                R"(auto-update: this build is not versioned (""), disabled)"},
        Refusal{"OnlyV", [](UpdateSettings& s, Dependencies&) { s.version = "v"; },
                R"(auto-update: this build is not versioned ("v"), disabled)"},
        Refusal{
            "Location",
            [](UpdateSettings&, Dependencies& d) {
              d.checkLocation = [] {
                return base::newError(
                    R"(cannot update in place: "/opt/f" is on a read-only mount)");
              };
            },
            R"(auto-update: cannot update in place: "/opt/f" is on a read-only mount, disabled)"},
        Refusal{"NoKey",
                [](UpdateSettings&, Dependencies& d) {
                  d.publicKey = [] { return updates::publicKeyFromPem(""); };
                },
                "auto-update: no release signing key is pinned in this build, disabled"},
        Refusal{
            "PlainHttp",
            [](UpdateSettings& s, Dependencies&) { s.baseUrl = "http://downloads.test/desktop"; },
            R"(auto-update: download base URL "http://downloads.test/desktop" is not an https URL, disabled)"},
        Refusal{
            "NotAUrl",
            [](UpdateSettings& s, Dependencies&) { s.baseUrl = "downloads.test/desktop"; },
            R"(auto-update: download base URL "downloads.test/desktop" is not an https URL, disabled)"},
        Refusal{"EngineSetUp", [](UpdateSettings&, Dependencies&) {},
                "auto-update: the engine cannot run here, disabled", true}),
    [](const auto& info) { return info.param.name; });

// Starts from "v0.0.4" and a base URL with a trailing slash to show that both are normalised, in
// the log line as well as in the engine's config.
TEST_F(ControllerTest, SetsTheEngineUpAndStartsWatching) {
  UpdateSettings s = settings();
  s.version = "v0.0.4";
  s.baseUrl = "https://downloads.test/desktop/";
  UpdateController c = configure(s, dependencies());
  ASSERT_TRUE(c.enabled());
  EXPECT_EQ(log_.lines(),
            std::vector<std::string>{
                "auto-update: watching https://downloads.test/desktop, running 0.0.4"});
  const selfupdate::Config& config = engine_->config;
  EXPECT_EQ(config.runningVersion, "0.0.4");
  ASSERT_EQ(config.providers.size(), 1u);
  EXPECT_EQ(config.providers[0]->Name(), "downloads.test");
  EXPECT_EQ(config.publicKey, updates::PinnedPublicKey().value());
  // The settings say "linux", but that only serves the published test and is not handed on.
  EXPECT_TRUE(config.platform.empty());
  EXPECT_TRUE(config.arch.empty());
  EXPECT_EQ(app_.tasks.size(), 1u);
  EXPECT_EQ(app_.listeners.count(std::string(kUpdateReadyEvent)), 1u);
}

TEST_F(ControllerTest, ChecksThirtySecondsAfterStartThenAnHourAfterEachCheck) {
  prepare_ = [](FakeEngine& e) { e.offer = std::nullopt; };
  configure();
  EXPECT_EQ(timer_.awaitWaits(1), std::vector<std::chrono::milliseconds>{30s});
  EXPECT_TRUE(engine_->callsSoFar().empty());
  timer_.tick();
  // The second delay is asked for only after the check has ended, so the calls can be compared
  // without further waiting.
  EXPECT_EQ(timer_.awaitWaits(2), (std::vector<std::chrono::milliseconds>{30s, 1h}));
  EXPECT_EQ(engine_->callsSoFar(), (std::vector<std::string>{"state", "check"}));
  timer_.tick();
  EXPECT_EQ(timer_.awaitWaits(3).size(), 3u);
  EXPECT_EQ(engine_->callsBut("state"), (std::vector<std::string>{"check", "check"}));
  EXPECT_EQ(log_.lines().size(), 1u) << "no release offered logs nothing";
}

TEST_F(ControllerTest, WithAStagedUpdateLaterTicksAskTheNetworkNothing) {
  prepare_ = [](FakeEngine& e) { e.stateWord = "ready"; };
  configure();
  // Each round waits for the loop to ask for a delay before ticking. Three ticks give three
  // "state" calls and no "check"; the fourth wait shows that the third round is over.
  for (std::size_t n = 1; n <= 3; ++n) {
    timer_.awaitWaits(n);
    timer_.tick();
  }
  timer_.awaitWaits(4);
  EXPECT_EQ(engine_->callsSoFar(), (std::vector<std::string>{"state", "state", "state"}));
}

TEST_F(ControllerTest, QuitEndsTheLoopEvenInTheMiddleOfACheck) {
  prepare_ = [](FakeEngine& e) { e.gateCheck = true; };
  configure();
  timer_.awaitWaits(1);
  timer_.tick();
  engine_->awaitCall("check");
  // Cancelling ends the gated check with the context's error. The loop logs it and asks for its
  // second delay, where the ended context stops it, so two delays are recorded.
  app_.quit();  // runs the controller's shut-down task, which waits for the loop
  // No waiting is needed: quit has joined the loop, so its line is already there.
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "auto-update: check failed: context canceled");
  EXPECT_EQ(timer_.awaitWaits(2).size(), 2u);
}

// One result of a timed check: how the engine is prepared, what gets logged, and which version the
// notice then holds, if any.
struct Outcome {
  std::string name;
  std::function<void(FakeEngine&)> prepare;
  std::vector<std::string> lines;  // after the watching line
  std::optional<std::string> pending;
};

class CheckAndStageTest : public ControllerTest, public ::testing::WithParamInterface<Outcome> {};

TEST_P(CheckAndStageTest, LogsTheOutcome) {
  prepare_ = GetParam().prepare;
  UpdateController c = configure();
  // Runs on the test's own thread while the loop sits in its first wait, which is never ticked, so
  // the log is complete on return.
  c.checkAndStage(base::Context::background());
  auto lines = log_.lines();
  lines.erase(lines.begin());
  EXPECT_EQ(lines, GetParam().lines);
  EXPECT_EQ(notice_->Pending(), GetParam().pending
                                    ? std::optional(updatenotice::Notice{*GetParam().pending})
                                    : std::nullopt);
}

// In "Staged" the offer of a restart is logged between the controller's two lines, because the
// event reaches the notice before downloadAndInstall returns. "AlreadyStaged" leaves the notice
// empty: the event fills it, not the engine's state.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CheckAndStageTest,
    ::testing::Values(
        Outcome{"CheckFails",
                [](FakeEngine& e) {
                  e.checkError = base::newError("downloads.test: read latest version: boom");
                },
                {"auto-update: check failed: downloads.test: read latest version: boom"},
                std::nullopt},
        Outcome{"NothingNewer", [](FakeEngine&) {}, {}, std::nullopt},
        Outcome{"StagingFails",
                [](FakeEngine& e) {
                  e.offer = release("0.0.5");
                  e.downloadError =
                      base::newError("update 0.0.5: the archive's signature does not verify");
                },
                {"auto-update: downloading 0.0.5",
                 "auto-update: staging 0.0.5 failed: update 0.0.5: the archive's signature does "
                 "not verify"},
                std::nullopt},
        Outcome{
            "Staged",
            [](FakeEngine& e) { e.offer = release("0.0.5"); },
            {"auto-update: downloading 0.0.5", "auto-update: 0.0.5 is staged, offering a restart",
             "auto-update: 0.0.5 is staged and will be applied on quit"},
            "0.0.5"},
        Outcome{"AlreadyStaged", [](FakeEngine& e) { e.stateWord = "ready"; }, {}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(ControllerTest, TheReadyListenerIgnoresOtherData) {
  configure();
  // Neither an int nor an empty value casts to a release, so the listener must drop both and still
  // accept the real one that follows.
  app_.hooks().emit(std::string(kUpdateReadyEvent), std::any(42));
  app_.hooks().emit(std::string(kUpdateReadyEvent), std::any());
  EXPECT_EQ(notice_->Pending(), std::nullopt);
  app_.hooks().emit(std::string(kUpdateReadyEvent), std::any(release("0.0.7")));
  EXPECT_EQ(notice_->Pending(), updatenotice::Notice{"0.0.7"});
}

TEST_F(ControllerTest, AQuitWithNothingStagedOnlyAsksTheState) {
  UpdateController c = configure();
  app_.quit();
  // The single "state" comes from the quit hook; the loop never got past its first wait.
  EXPECT_EQ(engine_->callsSoFar(), std::vector<std::string>{"state"});
  EXPECT_TRUE(app_.quitting);
  EXPECT_EQ(log_.lines().size(), 1u);
}

TEST_F(ControllerTest, AQuitWithAnUpdateStagedAppliesItOnceThoughTheHookRunsTwice) {
  prepare_ = [](FakeEngine& e) { e.stateWord = "ready"; };
  configure();
  // The engine starts out "ready" and sends no event, so the notice has to be told by hand before
  // it can restart.
  notice_->Staged("0.0.5");
  int hookEntries = 0;
  auto hook = app_.shouldQuit;
  // Wraps the controller's hook instead of replacing it, so entries are counted while the
  // controller still answers.
  app_.shouldQuit = [&] {
    ++hookEntries;
    return hook();
  };
  notice_->Restart();  // the page's "Install and reopen"
  EXPECT_EQ(hookEntries, 2) << "the engine's restart asks the application to quit again";
  EXPECT_EQ(engine_->callsBut("state"), std::vector<std::string>{"restart"});
  const auto lines = log_.lines();
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "auto-update: applying the staged update on quit"), 1);
  EXPECT_TRUE(app_.quitting);
}

// A quit by signal (a terminal's Ctrl-C, the session's end) applies the
// staged update without starting the new version; any other quit reopens.
TEST_F(ControllerTest, AQuitBySignalAppliesTheStagedUpdateWithoutStartingIt) {
  struct Case {
    const char* name;
    selfupdate::Relaunch relaunch;
    std::string restart;
    std::vector<std::string> log;
  };
  for (const Case& c : {Case{"the tray's Quit",
                             selfupdate::Relaunch::Yes,
                             "restart",
                             {"auto-update: applying the staged update on quit"}},
                        Case{"a signal",
                             selfupdate::Relaunch::No,
                             "restart without relaunch",
                             {"auto-update: applying the staged update on quit",
                              "auto-update: the quit came from a signal; the new version starts at "
                              "the next start"}}}) {
    SCOPED_TRACE(c.name);
    // A capture and an application for each case keep the second from seeing the first one's
    // lines, tasks or quitting flag.
    base::ScopedLogCapture log;
    FakeApp app;
    prepare_ = [](FakeEngine& e) { e.stateWord = "ready"; };
    UpdateController controller =
        configureUpdates(app.hooks(), notice_, settings(), dependencies());
    app.shouldQuit = [controller, relaunch = c.relaunch] {
      return controller.applyPendingUpdate(relaunch);
    };
    // Also joins this case's controller threads before the local application is destroyed.
    app.quit();
    EXPECT_TRUE(app.quitting);
    EXPECT_EQ(engine_->callsBut("state"), std::vector<std::string>{c.restart});
    std::vector<std::string> lines = log.lines();
    lines.erase(lines.begin());  // "watching ..."
    EXPECT_EQ(lines, c.log);
  }
}

TEST_F(ControllerTest, AFailedApplyLetsTheQuitGoOn) {
  prepare_ = [](FakeEngine& e) {
    e.stateWord = "ready";
    e.restartError = base::newError("start the swap process: no such program");
  };
  configure();
  // The restart fails before it requests a quit, so the shut-down tasks are run by this outer
  // call, which goes on because the hook still returns true.
  app_.quit();
  EXPECT_TRUE(app_.quitting);
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "auto-update: applying the staged update on quit");
  EXPECT_EQ(
      lines[2],
      "auto-update: could not apply the staged update: start the swap process: no such program");
}

TEST_F(ControllerTest, AManualCheckLogsItsFailure) {
  prepare_ = [](FakeEngine& e) {
    e.manualError = base::newError("downloads.test: read latest version: boom");
  };
  UpdateController c = configure();
  c.checkNow();
  // The failure is logged from the check's own thread, so the line may not be there yet when
  // checkNow returns.
  const auto lines = awaitLines(log_, 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "auto-update: manual check failed: downloads.test: read latest version: boom");
}

TEST_F(ControllerTest, AManualCheckDuringTheHourlyDownloadFailsAndTheDownloadGoesOn) {
  prepare_ = [](FakeEngine& e) {
    e.offer = release("0.0.5");
    e.gateDownload = true;
  };
  UpdateController c = configure();
  timer_.awaitWaits(1);
  timer_.tick();
  // The fake marks the download as running in the same locked step that records this call, so the
  // manual check below is certain to be refused.
  engine_->awaitCall("downloadAndInstall");
  c.checkNow();
  auto lines = awaitLines(log_, 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "auto-update: downloading 0.0.5");
  EXPECT_EQ(lines[2],
            "auto-update: manual check failed: an update download is already in progress");
  engine_->open();
  // The five lines are: watching, downloading, the refused manual check, the notice's offer of a
  // restart, and the staged line.
  lines = awaitLines(log_, 5);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "auto-update: 0.0.5 is staged and will be applied on quit");
}

TEST_F(ControllerTest, ASecondManualCheckWhileOneRunsOnlyLogs) {
  prepare_ = [](FakeEngine& e) { e.gateManual = true; };
  UpdateController c = configure();
  c.checkNow();
  // The first check is now held at its gate, so both following clicks find it unfinished and log
  // on this thread.
  engine_->awaitCall("checkAndInstall");
  c.checkNow();
  c.checkNow();
  auto lines = awaitLines(log_, 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "auto-update: a manual check is already running");
  EXPECT_EQ(lines[2], "auto-update: a manual check is already running");
  EXPECT_EQ(engine_->callsBut("state"), std::vector<std::string>{"checkAndInstall"});

  // Once it has finished, the next click checks again: clicks until one
  // logs nothing, which is the one that started a check.
  engine_->open();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    const std::size_t before = log_.lines().size();
    c.checkNow();
    // A refused click adds a line, while a started check logs nothing because no error is set. An
    // unchanged count therefore means that this click started one.
    if (log_.lines().size() == before || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(5ms);
  }
  // The new check records its call on its own thread, perhaps after checkNow has returned.
  while (engine_->callsBut("state").size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  EXPECT_EQ(engine_->callsBut("state"),
            (std::vector<std::string>{"checkAndInstall", "checkAndInstall"}));
}

TEST_F(ControllerTest, QuitEndsAManualCheckInFlight) {
  prepare_ = [](FakeEngine& e) { e.gateManual = true; };
  UpdateController c = configure();
  c.checkNow();
  engine_->awaitCall("checkAndInstall");
  // Cancels the manual context, which releases the gate with an error, and joins the task, so its
  // line can be read at once.
  app_.quit();
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "auto-update: manual check failed: context canceled");
  // The controller is stopped but its handle is still enabled; checkNow must return without
  // starting a thread or calling the engine.
  c.checkNow();  // after quit: no new task
  EXPECT_EQ(engine_->callsBut("state"), std::vector<std::string>{"checkAndInstall"});
}

}  // namespace
}  // namespace desktop::autoupdate
