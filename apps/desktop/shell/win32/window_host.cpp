#include "apps/desktop/shell/win32/window_host.h"

#include <fmt/format.h>

#include "apps/desktop/shell/win32/pipe_channel.h"
#include "apps/desktop/shell/win32/shell_app.h"
#include "apps/desktop/shell/win32/window_process.h"
#include "pkg/base/log.h"
#include "pkg/base/utf16.h"

namespace desktop::shell::win32 {

namespace {

constexpr const char* kReplyTooLarge = "too large: the result is more than the window reads at once";
// The exit status of a window process this side ended by force.
constexpr UINT kKilledStatus = 0xFE;

}  // namespace

struct WindowHost::Child {
  // What the thread pool's wait for the process's end needs.
  struct Watch {
    UiPoster post;
    std::weak_ptr<int> alive;
    WindowHost* host;
    std::uint64_t generation;
  };

  UiLoop* loop = nullptr;
  HANDLE process = nullptr;
  DWORD pid = 0;
  HANDLE wait = nullptr;
  std::unique_ptr<Watch> watch;
  std::unique_ptr<PipeChannel> channel;
  // The context this process's page calls run with: it ends with the process.
  base::Context calls = base::Context::background();
  base::CancelFunc cancelCalls;
  std::uint64_t generation = 0;
  bool asked = false;    // this side asked it to end (grace period, close, quit)
  bool ending = false;   // on its way out: a show starts a new one
  bool greeted = false;  // its hello named our protocol: only then are its messages served
  bool atStart = false;  // the window shown at start: ending before its hello ends the run
  bool killed = false;   // this side ended it by force
  UiLoop::TimerId killTimer = 0;

  void kill() {
    killed = true;
    TerminateProcess(process, kKilledStatus);  // nothing when it has ended already
  }

  ~Child() {
    if (cancelCalls) cancelCalls();
    channel.reset();
    if (killTimer != 0) loop->cancelTimeout(killTimer);
    // Waits for a callback under way, which only posts.
    if (wait != nullptr) UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
    if (process != nullptr) {
      TerminateProcess(process, kKilledStatus);
      CloseHandle(process);
    }
  }
};

WindowHost::WindowHost(Win32ShellApp& app, WindowSettings settings) : Window(std::move(settings)), app_(app) {}

WindowHost::~WindowHost() {
  stopGraceTimer();
  child_.reset();
  alive_.reset();
}

std::uint32_t WindowHost::processId() const { return child_ ? child_->pid : 0; }

bool WindowHost::ensureProcess() {
  if (child_) return true;
  if (closed_ || refused_) return false;
  const std::string program = base::narrow(app_.windowProgram());
  auto started = startWindowProcess(app_.windowProgram(), app_.windowJob());
  if (!started) {
    const std::string why = fmt::format("cannot start the window program {}: {}", program, started.error().message());
    answerFirstProcess(base::newError("it could not start: {}", started.error().message()));
    // A tray whose window can never open is no way to run: at start that
    // ends the run, later the next show tries again.
    if (app_.starting()) {
      app_.failRun(base::newError("{}", why));
    } else {
      base::logf("shell: {}", why);
    }
    return false;
  }

  auto child = std::make_unique<Child>();
  child->loop = &app_.loop();
  child->process = started->process;
  child->pid = started->id;
  child->generation = ++generation_;
  child->atStart = app_.starting();
  std::tie(child->calls, child->cancelCalls) = base::Context::withCancel(app_.callContext());
  const std::uint64_t generation = child->generation;
  child->channel = std::make_unique<PipeChannel>(
      started->read, started->write, app_.loop().poster(),
      [this, generation](json message) { onMessage(generation, std::move(message)); },
      [this, generation](const std::string& why) { onChannelClosed(generation, why); });
  child->watch = std::make_unique<Child::Watch>(Child::Watch{app_.loop().poster(), alive_, this, generation});
  if (!RegisterWaitForSingleObject(
          &child->wait, child->process,
          [](PVOID data, BOOLEAN) {
            const auto* watch = static_cast<const Child::Watch*>(data);
            watch->post([alive = watch->alive, host = watch->host, generation = watch->generation] {
              if (!alive.expired()) host->onExited(generation);
            });
          },
          child->watch.get(), INFINITE, WT_EXECUTEONLYONCE)) {
    child->wait = nullptr;
    base::logf("shell: cannot watch window process {} for its end", child->pid);
  }
  child_ = std::move(child);

  const WindowSettings& s = settings();
  send(json{{"type", "hello"},
            {"version", windowproto::kVersion},
            {"name", s.name},
            {"title", s.title},
            {"width", s.width},
            {"height", s.height},
            {"url", s.url},
            {"iconName", app_.settings().iconName}});
  base::logf("shell: window process {} started", processId());
  return true;
}

bool WindowHost::send(const json& message) {
  if (!child_ || !child_->channel) return true;
  if (child_->channel->send(message)) return true;
  base::logf("shell: a {} message too large for the window process was not sent", windowproto::typeOf(message));
  return false;
}

void WindowHost::onMessage(std::uint64_t generation, json message) {
  if (!child_ || child_->generation != generation) return;
  const std::string_view type = windowproto::typeOf(message);
  // Nothing is served before a hello of our protocol (and nothing after a
  // refused one, which may share a read with the calls behind it).
  if (type != "hello" && !child_->greeted) {
    if (!child_->ending) base::logf("shell: dropped a window message sent before the window program's hello");
    return;
  }
  if (type == "call") {
    onCall(generation, message);
  } else if (type == "hello") {
    if (const std::string mismatch = windowproto::versionMismatch(message, "window program"); !mismatch.empty()) {
      base::logf("shell: {}; not using it", mismatch);
      refused_ = true;
      visible_ = false;
      child_->asked = child_->ending = true;
      child_->kill();
      answerFirstProcess(base::newError("{}", mismatch));
    } else {
      child_->greeted = true;
      const bool first = !firstProcessAnswered_;
      answerFirstProcess({});
      // Started only for that answer (hidden at start, never shown since).
      if (first && !visible_ && graceTimer_ == 0) endProcess("it was started only to hear its hello", app_.timings().endWait);
    }
  } else if (type == "closing") {
    runClose();
  } else if (type == "loaded") {
    runLoadHooks();
  } else {
    base::logf("shell: dropped a window message of an unknown type");
  }
}

void WindowHost::onCall(std::uint64_t generation, const json& message) {
  auto parsed = windowproto::parseCall(message);
  if (auto* bad = std::get_if<windowproto::BadCall>(&parsed)) {
    if (bad->id) {
      send(windowproto::replyMessage(*bad->id, base::fail(base::newError("{}", bad->message))));
    } else {
      base::logf("shell: dropped a window message: {}", bad->message);
    }
    return;
  }
  auto call = std::get<bridge::CallRequest>(std::move(parsed));
  const std::uint64_t id = call.id;
  Win32ShellApp& app = app_;
  const bool started = app_.startCall([&app, services = app_.services(), ctx = child_->calls, call = std::move(call),
                                       alive = std::weak_ptr<int>(alive_), this, generation] {
    json reply = windowproto::replyMessage(call.id, services->call(call.name, call.args, ctx));
    app.post([alive, this, generation, id = call.id, reply = std::move(reply)] {
      // An answer for a window process that has ended goes nowhere.
      if (alive.expired() || !child_ || child_->generation != generation) return;
      if (!send(reply)) send(windowproto::replyMessage(id, base::fail(base::newError("{}", kReplyTooLarge))));
    });
  });
  if (!started) {
    send(windowproto::replyMessage(id, base::fail(base::newError("too many calls in flight, or the application is quitting"))));
  }
}

void WindowHost::onChannelClosed(std::uint64_t generation, const std::string& why) {
  if (!child_ || child_->generation != generation) return;
  // Calls in flight lose their caller: their context ends, answers drop.
  child_->cancelCalls();
  child_->channel.reset();
  if (!child_->asked) base::logf("shell: the window connection ended ({})", why);
  // A process that closed its pipes without exiting is ended too.
  endProcess("its connection ended", app_.timings().endWait);
}

void WindowHost::onExited(std::uint64_t generation) {
  if (!child_ || child_->generation != generation) return;
  DWORD status = 0;
  GetExitCodeProcess(child_->process, &status);
  const std::string how = child_->killed ? std::string("killed") : fmt::format("exit status {}", status);
  // Asked to, or done of its own accord (the session's end): not a crash.
  const bool clean = !child_->killed && status == 0;
  const bool startFailed = child_->atStart && !child_->greeted && !child_->asked && !clean;
  if (startFailed) {
    app_.failRun(base::newError("the window program {} ended before it showed a window ({})",
                                base::narrow(app_.windowProgram()), how));
  } else if (child_->asked || clean) {
    base::logf("shell: window process {} ended ({})", processId(), how);
  } else {
    base::logf("shell: window process {} ended unexpectedly ({}); the next show starts a new one", processId(), how);
  }
  const bool unanswered = !child_->greeted && !child_->asked;
  child_.reset();
  visible_ = false;
  minimised_ = false;
  stopGraceTimer();
  app_.windowProcessEnded();
  if (unanswered) answerFirstProcess(base::newError("it ended before its hello ({})", how));
}

void WindowHost::endProcess(const char* why, std::chrono::milliseconds wait) {
  if (!child_ || child_->ending) return;
  child_->ending = true;
  if (child_->channel) {
    child_->asked = true;
    base::logf("shell: asking window process {} to end ({})", processId(), why);
    send(json{{"type", "quit"}});
  }
  const std::uint64_t generation = child_->generation;
  child_->killTimer = app_.loop().addTimeout(wait, [this, generation] {
    if (!child_ || child_->generation != generation) return;
    child_->killTimer = 0;
    base::logf("shell: window process {} did not end in time; killing it", processId());
    child_->kill();
  });
}

void WindowHost::answerFirstProcess(base::Error err) {
  if (firstProcessAnswered_) return;
  firstProcessAnswered_ = true;
  if (settings().onFirstProcess) settings().onFirstProcess(std::move(err));
}

void WindowHost::startGraceTimer() {
  stopGraceTimer();
  graceTimer_ = app_.loop().addTimeout(app_.timings().grace, [this] {
    graceTimer_ = 0;
    if (!visible_ && child_) endProcess("hidden for the grace period", app_.timings().endWait);
  });
}

void WindowHost::stopGraceTimer() {
  if (graceTimer_ != 0) app_.loop().cancelTimeout(std::exchange(graceTimer_, 0));
}

bool WindowHost::prepareShow() {
  if (closed_) return false;
  stopGraceTimer();
  replaceEnding();
  return ensureProcess();
}

void WindowHost::showImpl() {
  if (!prepareShow()) return;
  visible_ = true;
  minimised_ = false;
  // Windows lets a process take the foreground only when the one that has
  // it allows: the window process may raise its window for this show.
  AllowSetForegroundWindow(child_->pid);
  send(json{{"type", "show"}});
}

void WindowHost::replaceEnding() {
  // One on its way out cannot be called back: a new one takes its place.
  if (!child_ || !child_->ending) return;
  base::logf("shell: window process {} was ending; ending it now for a new one", processId());
  child_.reset();
}

void WindowHost::focusImpl() {
  if (!child_) return;
  AllowSetForegroundWindow(child_->pid);
  send(json{{"type", "focus"}, {"token", ""}});
}

void WindowHost::hideImpl() {
  if (!child_) {
    visible_ = false;
    return;
  }
  if (app_.trayReachable()) {
    send(json{{"type", "hide"}, {"minimise", false}});
    visible_ = false;
    startGraceTimer();
  } else {
    // Without a tray icon the window stays reachable: minimised, never ended.
    send(json{{"type", "hide"}, {"minimise", true}});
    minimised_ = true;
  }
}

void WindowHost::closeImpl() { runClose(); }

void WindowHost::runClose() {
  if (closed_) return;
  if (!runClosingHooks()) return;
  closed_ = true;
  visible_ = false;
  stopGraceTimer();
  endProcess("the window was closed", app_.timings().endWait);
  app_.windowDestroyed();
}

void WindowHost::deliverEvent(std::string_view name, const json& data) {
  if (!child_ || child_->ending) return;
  send(json{{"type", "event"}, {"name", std::string(name)}, {"data", data}});
}

void WindowHost::shutdown() {
  closed_ = true;
  stopGraceTimer();
  endProcess("the application is quitting", app_.timings().quitWait);
}

}  // namespace desktop::shell::win32
