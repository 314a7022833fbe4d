#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "apps/desktop/shell/gtk/backend.h"
#include "apps/desktop/shell/window_protocol.h"
#include "pkg/base/log.h"

namespace desktop::shell::gtk {

namespace {

constexpr const char* kReplyTooLarge = "too large: the result is more than the window reads at once";

// A one-shot timeout running fn on the default main context; its id removes it.
guint addTimeout(std::chrono::milliseconds after, std::function<void()> fn) {
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(after.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// This program's environment less its own settings: the window process
// and everything it starts (WebKit's processes, a link's browser) have no
// use for them, and they carry the credentials. Free with g_strfreev.
gchar** windowEnvironment() {
  gchar** entries = g_get_environ();
  std::size_t kept = 0;
  for (std::size_t i = 0; entries[i] != nullptr; ++i) {
    if (g_str_has_prefix(entries[i], "FERNHOLLOW_")) {
      g_free(entries[i]);
    } else {
      entries[kept++] = entries[i];
    }
  }
  entries[kept] = nullptr;
  return entries;
}

std::string describeExit(GSubprocess* process) {
  if (g_subprocess_get_if_signaled(process)) return "killed by signal " + std::to_string(g_subprocess_get_term_sig(process));
  if (g_subprocess_get_if_exited(process)) return "exit status " + std::to_string(g_subprocess_get_exit_status(process));
  return "ended";
}

}  // namespace

struct WindowHost::Child {
  GSubprocess* process = nullptr;
  std::unique_ptr<MessageChannel> channel;
  // The context this process's page calls run with: it ends with the process.
  base::Context calls = base::Context::background();
  base::CancelFunc cancelCalls;
  std::uint64_t generation = 0;
  std::int64_t pid = 0;  // kept: GLib forgets it once the process has ended
  bool asked = false;   // this side asked it to end (grace period, close, quit)
  bool ending = false;  // on its way out: a show starts a new one
  bool greeted = false; // its hello named our protocol: only then are its messages served
  bool atStart = false; // the window shown at start: ending before its hello ends the run
  guint killTimer = 0;

  ~Child() {
    if (cancelCalls) cancelCalls();
    channel.reset();
    if (killTimer != 0) g_source_remove(killTimer);
    if (process != nullptr) {
      g_subprocess_force_exit(process);  // nothing when it has ended already
      g_object_unref(process);
    }
  }
};

WindowHost::WindowHost(GlibShellApp& app, WindowSettings settings) : Window(std::move(settings)), app_(app) {}

WindowHost::~WindowHost() {
  stopGraceTimer();
  child_.reset();
  alive_.reset();
}

std::int64_t WindowHost::processId() const { return child_ ? child_->pid : 0; }

bool WindowHost::ensureProcess() {
  if (child_) return true;
  if (closed_ || refused_ || !app_.toolkitReady()) return false;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    base::logf("shell: cannot make the window socket: {}", std::strerror(errno));
    return false;
  }
  constexpr int kChildFd = 3;
  // The launcher maps the child's end to fd 3; one that already is 3 would
  // keep its close-on-exec flag, so it moves first.
  if (fds[1] == kChildFd) {
    const int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    ::close(fds[1]);
    fds[1] = moved;
  }
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  gchar** environment = windowEnvironment();
  g_subprocess_launcher_set_environ(launcher, environment);
  g_strfreev(environment);
  g_subprocess_launcher_take_fd(launcher, fds[1], kChildFd);
  g_subprocess_launcher_setenv(launcher, windowproto::kSocketVariable, std::to_string(kChildFd).c_str(), TRUE);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawn(launcher, &error, app_.windowProgram().c_str(), nullptr);
  g_object_unref(launcher);  // closes the child's end here
  if (process == nullptr) {
    const std::string why = fmt::format("cannot start the window program {}: {}", app_.windowProgram(), error->message);
    answerFirstProcess(base::newError("it could not start: {}", error->message));
    g_error_free(error);
    ::close(fds[0]);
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
  child->process = process;
  const char* pid = g_subprocess_get_identifier(process);
  child->pid = pid != nullptr ? std::atoll(pid) : 0;
  child->generation = ++generation_;
  child->atStart = app_.starting();
  std::tie(child->calls, child->cancelCalls) = base::Context::withCancel(app_.callContext());
  const std::uint64_t generation = child->generation;
  child->channel = std::make_unique<MessageChannel>(
      fds[0], [this, generation](json message) { onMessage(generation, std::move(message)); },
      [this, generation](const std::string& why) { onChannelClosed(generation, why); });
  child_ = std::move(child);

  struct Waiting {
    std::weak_ptr<int> alive;
    WindowHost* host;
    std::uint64_t generation;
  };
  g_subprocess_wait_async(
      process, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(data));
        g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
        if (!waiting->alive.expired()) waiting->host->onExited(waiting->generation, G_SUBPROCESS(source));
      },
      new Waiting{alive_, this, generation});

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
      g_subprocess_force_exit(child_->process);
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
  } else if (type == "keepingClipboard") {
    letGoKeepingClipboard();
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
  GlibShellApp& app = app_;
  const bool started = app_.startCall([&app, services = app_.services(), ctx = child_->calls, call = std::move(call),
                                       alive = std::weak_ptr<int>(alive_), this, generation] {
    json reply = windowproto::replyMessage(call.id, services->call(call.name, call.args, ctx));
    app.post([alive, this, generation, id = call.id, reply = std::move(reply)] {
      // An answer for a window process that has ended goes nowhere.
      if (alive.expired() || !child_ || child_->generation != generation) return;
      // A service body may be larger than a line the window reads once
      // written as ASCII: the page's call then fails instead of the window.
      if (!send(reply)) send(windowproto::replyMessage(id, base::fail(base::newError("{}", kReplyTooLarge))));
      app_.handBackHeapSoon();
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
  // A process that closed its end without exiting is ended too.
  endProcess("its connection ended", app_.timings().endWait);
}

void WindowHost::onExited(std::uint64_t generation, GSubprocess* process) {
  if (!child_ || child_->generation != generation) return;
  const std::string how = describeExit(process);
  // Asked to, or done of its own accord (a logout's SIGTERM): not a crash.
  const bool clean = g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0;
  const bool startFailed = child_->atStart && !child_->greeted && !child_->asked && !clean;
  if (startFailed) {
    // It could not open the display, or its program could not run.
    app_.failRun(base::newError("the window program {} ended before it showed a window ({})", app_.windowProgram(), how));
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

void WindowHost::letGoKeepingClipboard() {
  base::logf("shell: window process {} closed its window and keeps the copied text on the clipboard; it ends by "
             "itself, and the next show starts a new one",
             processId());
  std::unique_ptr<Child> kept = std::move(child_);
  // Neither ended nor killed: GLib still reaps it (its wait holds it), and
  // its end finds no current window process to report.
  g_object_unref(std::exchange(kept->process, nullptr));
  kept.reset();
  visible_ = false;
  minimised_ = false;
  stopGraceTimer();
  app_.windowProcessEnded();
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
  child_->killTimer = addTimeout(wait, [this, generation] {
    if (!child_ || child_->generation != generation) return;
    child_->killTimer = 0;
    base::logf("shell: window process {} did not end in time; killing it", processId());
    g_subprocess_force_exit(child_->process);
  });
}

void WindowHost::answerFirstProcess(base::Error err) {
  if (firstProcessAnswered_) return;
  firstProcessAnswered_ = true;
  if (settings().onFirstProcess) settings().onFirstProcess(std::move(err));
}

void WindowHost::startGraceTimer() {
  stopGraceTimer();
  graceTimer_ = addTimeout(app_.timings().grace, [this] {
    graceTimer_ = 0;
    if (!visible_ && child_) endProcess("hidden for the grace period", app_.timings().endWait);
  });
}

void WindowHost::stopGraceTimer() {
  if (graceTimer_ != 0) g_source_remove(std::exchange(graceTimer_, 0));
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
  send(json{{"type", "focus"}, {"token", app_.takeActivationToken()}});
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
    // Without a tray host the window stays reachable: minimised, never ended.
    send(json{{"type", "hide"}, {"minimise", true}});
    minimised_ = true;
  }
}

void WindowHost::showMinimised() {
  if (!prepareShow()) return;
  visible_ = true;
  minimised_ = true;
  send(json{{"type", "showMinimised"}});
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

base::Error WindowHost::setClipboardText(std::string text) {
  if (!child_ || !child_->channel) return base::newError("the clipboard is not available while no window is open");
  if (!send(json{{"type", "clipboard"}, {"text", std::move(text)}})) return base::newError("the text is too large to copy");
  return {};
}

void WindowHost::shutdown() {
  closed_ = true;
  stopGraceTimer();
  endProcess("the application is quitting", app_.timings().quitWait);
}

}  // namespace desktop::shell::gtk
