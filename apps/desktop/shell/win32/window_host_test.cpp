// The Windows window host against a stand-in window program
// (testing/fake_window_program.cpp): broken messages, a window process that
// dies in the middle of a call, one that speaks another protocol version,
// one that will not end when asked, the grace period, and a late answer to
// a killed process.
#include "apps/desktop/shell/win32/window_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "apps/desktop/shell/platform.h"
#include "apps/desktop/shell/win32/pipe_channel.h"
#include "apps/desktop/shell/win32/shell_app.h"
#include "pkg/base/env.h"
#include "pkg/base/log.h"

namespace desktop::shell::win32 {
namespace {

using namespace std::chrono_literals;

// Handles the thread's messages until done() holds or the timeout passes.
bool loopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  // The deadline is fixed once from the steady clock, so a change of the system's time neither
  // shortens nor stretches the wait.
  const auto end = std::chrono::steady_clock::now() + timeout;
  MSG msg;
  while (!done()) {
    // The condition is tested before the deadline, so one that holds already gives true even with
    // a timeout of zero. The clock is read between batches of messages: a handler that blocks
    // delays the return past the timeout.
    if (std::chrono::steady_clock::now() > end) return false;
    // A null window takes messages for every window of this thread, the loop's hidden one
    // included, so posted work and timers run from here. A WM_QUIT taken here does not end the
    // wait: that is left to done() and the deadline.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Sleeps until a message arrives, but 5 ms at most: conditions such as slowStarted change on
    // another thread without any message, and would otherwise go unseen until the next one.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return true;
}

// The condition never holds, so this runs for the whole time. Tests use it to give something that
// must not happen the chance to happen before they check that it did not.
void pumpFor(std::chrono::milliseconds time) {
  loopUntil([] { return false; }, time);
}

// Matches a part of a line, so a needle may leave out the "shell: " prefix. The match is
// case-sensitive.
bool logged(const base::ScopedLogCapture& capture, std::string_view needle) {
  for (const auto& line : capture.lines()) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

// The captured log, for a failure's message.
std::string allLines(const base::ScopedLogCapture& capture) {
  std::string out;
  for (const auto& line : capture.lines()) out += "\n  " + line;
  return out;
}

// Opening the process is not proof that it runs: its object outlives it while someone holds a
// handle. A process handle is signalled once the process has ended, so a wait of 0 ms that times
// out means it still runs. An id that cannot be opened counts as ended.
bool processRuns(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return false;
  const bool runs = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return runs;
}

// An application with one window, and a service that records what the fake window calls. The
// operations run away from the test's thread, so mu guards the vectors, the sets and releaseAll,
// while the two atomic flags are read without it. A test has to keep handling messages, through
// loopUntil or pumpFor, for calls and exits to reach the host.
struct Fixture {
  std::mutex mu;
  std::vector<json> got;     // replies the fake window reported
  std::vector<json> echoed;  // what Echo was called with
  std::atomic<bool> slowStarted{false};
  std::atomic<bool> slowCancelled{false};
  std::condition_variable lateCv;
  std::set<std::string> lateStarted;
  std::set<std::string> lateReleased;
  bool releaseAll = false;
  std::unique_ptr<Application> app;
  // Borrowed from app, and so not to be used after app is reset.
  WindowHost* host = nullptr;

  explicit Fixture(const char* mode, const char* version = "",
                   WindowSettings window = {"main", "Fernhollow", 900, 620, "/"},
                   const char* program = "fake_window_program") {
    // Mode and version reach the fake window through the environment, so they must be set before
    // its process starts. A process started by a later show picks up the value of that moment,
    // which is how some tests give the second process another mode.
    base::env::set("FAKE_WINDOW_MODE", mode);
    base::env::set("FAKE_WINDOW_VERSION", version);
    AppSettings settings;
    settings.windowProgram = program;
    Service fake{"t/fake", "Session", {}};
    // Records the argument before it answers, so an empty echoed proves that no Echo call was run,
    // whatever became of its reply.
    fake.operations.emplace_back("Echo", op<json>([this](json value) {
      std::lock_guard lock(mu);
      echoed.push_back(value);
      return base::Result<json>(value);
    }));
    // The fake window calls this to hand back what it received. An entry in got therefore stands
    // for a full round trip: the message reached the window process, and a call of its own came
    // back.
    fake.operations.emplace_back("Got", op<json>([this](json reply) -> base::Error {
      std::lock_guard lock(mu);
      got.push_back(std::move(reply));
      return {};
    }));
    // Keeps a call in flight until its context ends. The 20 s bound lets the thread go even when
    // no cancel comes; slowCancelled is set only when waitFor returns true, so running out of time
    // does not count as a cancel.
    fake.operations.emplace_back("Slow", op<>([this](const base::Context& ctx) -> base::Error {
      slowStarted = true;
      if (ctx.waitFor(20s)) slowCancelled = true;
      return ctx.err();
    }));
    // The caller names the size of the result, so the fake window decides how much this side has
    // to queue for it.
    fake.operations.emplace_back("Big", op<std::size_t>([](std::size_t bytes) {
                                   return base::Result<json>(std::string(bytes, 'x'));
                                 }));
    // Holds its answer back until the test releases the tag, which lets a test choose when, and in
    // which order, calls end.
    fake.operations.emplace_back("Late", op<std::string>([this](std::string tag) {
                                   std::unique_lock lock(mu);
                                   lateStarted.insert(tag);
                                   // The wait gives up mu while it sleeps, so other operations can
                                   // go on recording. The predicate is tested before the first
                                   // sleep too, so a tag released earlier is not missed. After 20
                                   // s the call answers anyway.
                                   lateCv.wait_for(lock, 20s, [&] { return releaseAll || lateReleased.contains(tag); });
                                   return base::Result<json>(tag);
                                 }));
    settings.services.push_back(std::move(fake));
    app = newApplication(std::move(settings));
    // The cast relies on the application's windows being WindowHost objects here, and static_cast
    // does not check it.
    host = &static_cast<WindowHost&>(app->newWindow(std::move(window)));
  }

  // The order matters: waiting Late calls are let go first, then the quit asks the window process
  // to end, then messages are handled until the host has dropped it, and only then does the
  // application go. The operations capture this fixture, whose other members still exist at that
  // point.
  ~Fixture() {
    {
      // The inner scope gives up the lock before the notify, so a woken call does not run straight
      // into a held mutex.
      std::lock_guard lock(mu);
      releaseAll = true;
    }
    lateCv.notify_all();
    app->quit();
    // The process's end arrives as work posted to the loop (onExited), so without handling
    // messages here processRunning() would stay true however long one waited.
    loopUntil([this] { return !host->processRunning(); });
    app.reset();
  }

  Win32ShellApp& win32() { return static_cast<Win32ShellApp&>(*app); }

  // Returns a copy made under the lock, since Got may append from another thread while the test
  // looks at the result.
  std::vector<json> reports() {
    std::lock_guard lock(mu);
    return got;
  }
  bool lateHasStarted(const std::string& tag) {
    std::lock_guard lock(mu);
    return lateStarted.contains(tag);
  }
  // The tag stays in the set, so a Late call that starts after its release answers at once.
  void releaseLate(const std::string& tag) {
    {
      std::lock_guard lock(mu);
      lateReleased.insert(tag);
    }
    lateCv.notify_all();
  }
};

TEST(Win32WindowHost, AnswersGoodCallsAndSurvivesBrokenMessages) {
  base::ScopedLogCapture capture;
  Fixture f("calls");
  f.host->show();
  // No messages need handling first: show() starts the process before it returns.
  ASSERT_TRUE(f.host->processRunning());
  ASSERT_TRUE(loopUntil([&] { return f.reports().size() >= 3; })) << f.reports().size() << " replies";
  // Keyed by id because the reports are calls of their own and may be recorded in another order
  // than the replies were sent.
  std::map<std::uint64_t, json> byId;
  for (const json& r : f.reports()) byId[r["id"].get<std::uint64_t>()] = r;
  EXPECT_EQ(byId[1], (json{{"type", "reply"}, {"id", 1}, {"ok", false},
                           {"error", "malformed bridge request: call arguments are not a list"}}));
  EXPECT_EQ(byId[2], (json{{"type", "reply"}, {"id", 2}, {"ok", true}, {"result", "hi"}}));
  EXPECT_EQ(byId[3]["ok"], false);
  EXPECT_NE(byId[3]["error"].get<std::string>().find("unknown operation"), std::string::npos) << byId[3];
  {
    std::lock_guard lock(f.mu);
    EXPECT_EQ(f.echoed, std::vector<json>{"hi"}) << "only the good call ran";
  }
  // How the broken messages fall into reads is up to timing: several in one read share a log line
  // with a count, one alone gets the singular form. Either will do.
  EXPECT_TRUE(logged(capture, "shell: dropped 3 window messages, the first: a window message that is not JSON") ||
              logged(capture, "shell: dropped a window message: a window message that is not JSON"));
  // Without an id there is nothing to address a reply to, so onCall only logs such a call. The
  // calls with ids 1 and 3 were refused with a reply.
  EXPECT_TRUE(logged(capture, "dropped a window message: a call without a whole-number id"));
  EXPECT_TRUE(logged(capture, "dropped a window message of an unknown type"));
  EXPECT_TRUE(f.host->processRunning()) << "broken messages do not end the window process";
}

TEST(Win32WindowHost, RefusesHostileLinesByIdAndKeepsServing) {
  base::ScopedLogCapture capture;
  Fixture f("hostile");
  f.host->show();
  // The wait is longer than the usual 10 s because the fake window sends messages of several
  // megabytes here.
  ASSERT_TRUE(loopUntil([&] { return f.reports().size() >= 5; }, 60s)) << f.reports().size() << " replies";
  std::map<std::uint64_t, json> byId;
  for (const json& text : f.reports()) {
    // In this mode a report is the reply's text, not the reply as an object, so it is parsed
    // first.
    const json r = json::parse(text.get<std::string>());
    byId[r["id"].get<std::uint64_t>()] = r;
  }
  // The 62 lists sit inside the call's argument list and the message object: 62 + 2 = 64 levels,
  // the deepest that is served.
  const json deepest = json::parse(std::string(62, '[') + std::string(62, ']'));
  const struct {
    std::uint64_t id;
    const char* what;
    json want;
  } rows[] = {
      {1, "64 levels", json{{"type", "reply"}, {"id", 1}, {"ok", true}, {"result", deepest}}},
      {2, "65 levels", json{{"type", "reply"}, {"id", 2}, {"ok", false},
                            {"error", "malformed bridge request: nested deeper than 64 levels"}}},
      {3, "100,000 levels", json{{"type", "reply"}, {"id", 3}, {"ok", false},
                                 {"error", "malformed bridge request: nested deeper than 64 levels"}}},
      {4, "9.6 MB once written as ASCII", json{{"type", "reply"}, {"id", 4}, {"ok", false},
                                              {"error", "too large: a window message longer than 9437184 bytes"}}},
      {5, "a good call behind them all", json{{"type", "reply"}, {"id", 5}, {"ok", true}, {"result", "after"}}},
  };
  // Whole replies are compared, so a wrong error text fails as well. An id that got no reply
  // yields a null value from the map and shows up as a mismatch of its own row.
  for (const auto& row : rows) EXPECT_EQ(byId[row.id], row.want) << row.what;
  // The flood of empty lines: a log line per read, not per line.
  std::size_t dropped = 0, lines = 0;
  for (const auto& line : capture.lines()) {
    const auto at = line.find("shell: dropped ");
    if (at == std::string::npos || line.find("window messages, the first: an empty window message") == std::string::npos) continue;
    ++lines;
    // "shell: dropped " is 15 characters long, so the count begins at + 15. std::stoul stops at
    // the first character that is no digit: "1024 window messages" gives 1024.
    dropped += std::stoul(line.substr(at + 15));
  }
  EXPECT_EQ(dropped, 64u * 1024) << "every empty line counted";
  // 65,536 empty lines in at most 64 log lines make an average of 1,024 or more to a log line. The
  // bound leaves room for the pipe to hand the flood over in pieces.
  EXPECT_LE(lines, 64u) << "one log line per read of at most 64 KiB, not one per line";
  EXPECT_TRUE(f.host->processRunning());
}

// No credential, and no setting of this program, reaches the window
// process, whatever case its name is in; nor does any handle but its pipes.
TEST(Win32WindowHost, TheWindowProcessGetsNoneOfTheApplicationsSettingsOrHandles) {
  const char* names[] = {"FERNHOLLOW_ACCESS_KEY_ID", "FERNHOLLOW_SECRET_ACCESS_KEY", "Fernhollow_Region"};
  base::env::set(names[0], "canary-key-id");
  base::env::set(names[1], "canary-secret");
  base::env::set(names[2], "us-east-2");
  // An inheritable handle of this process that a careless start would pass on.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // A manual-reset event, not signalled at first: once set it stays set, so a signal from the
  // window process could not be missed by the check further down.
  HANDLE probe = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(probe, nullptr);
  // An inherited handle has the same value in the child, so the number alone lets the fake window
  // try it.
  base::env::set("FAKE_WINDOW_PROBE_HANDLE", std::to_string(reinterpret_cast<std::uintptr_t>(probe)));
  Fixture f("environment");
  f.host->show();
  ASSERT_TRUE(loopUntil([&] { return !f.reports().empty(); }));
  EXPECT_EQ(f.reports().front()["variables"], json::array({"FERNHOLLOW_WINDOW_PIPE"}));
  // A wait of 0 ms only asks for the state: WAIT_TIMEOUT means that nobody has set the event.
  EXPECT_EQ(WaitForSingleObject(probe, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the window process inherited a handle not its own (it signalled the event)";
  for (const char* name : names) {
    // The variables are to be left out of the child's environment, not removed from this process,
    // which still needs them.
    EXPECT_TRUE(base::env::lookup(name)) << "this process keeps " << name;
    base::env::unset(name);
  }
  base::env::unset("FAKE_WINDOW_PROBE_HANDLE");
  CloseHandle(probe);
}

// Nothing here calls show(): the application starts the window itself, so a failure counts as one
// at start. A missing program fails in ensureProcess; a process that exits with status 1 before
// its hello is caught in onExited. Both go through failRun, whose error run() returns.
TEST(Win32WindowHost, AWindowThatCannotShowAtStartEndsTheRun) {
  const struct {
    const char* what;
    const char* program;
    const char* mode;
    const char* error;
  } rows[] = {
      {"its web view cannot start", "fake_window_program", "exit-at-once",
       "ended before it showed a window (exit status 1)"},
      {"the program is missing", "no_such_window_program", "calls", "cannot start the window program"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    base::ScopedLogCapture capture;
    Fixture f(row.mode, "", {"main", "Fernhollow", 900, 620, "/"}, row.program);
    // A run that does not end by itself is ended after a while, with no error.
    f.win32().loop().addTimeout(10s, [&] { f.app->quit(); });
    const base::Error err = f.app->run();
    ASSERT_TRUE(err) << "the run went on";
    EXPECT_NE(err.message().find(row.error), std::string::npos) << err.message();
    EXPECT_FALSE(f.host->processRunning());
  }
}

TEST(Win32WindowHost, AWindowProcessThatDiesMidCallCancelsTheCallAndTheNextShowStartsAnother) {
  base::ScopedLogCapture capture;
  Fixture f("die-mid-call");
  f.host->show();
  const auto first = f.host->processId();
  ASSERT_GT(first, 0u);
  // The process must not be seen to end before Slow runs, or there would be no call in flight to
  // cancel.
  ASSERT_TRUE(loopUntil([&] { return f.slowStarted.load(); }));
  ASSERT_TRUE(loopUntil([&] { return !f.host->processRunning(); }));
  EXPECT_TRUE(loopUntil([&] { return f.slowCancelled.load(); }, 5s)) << "the call's context ends with its caller";
  EXPECT_FALSE(f.host->visible());
  // Nobody had asked the process to end and its status is not 0, so onExited reports it as
  // unexpected.
  EXPECT_TRUE(logged(capture, "window process " + std::to_string(first) + " ended unexpectedly (exit status 3)"));
  // Slow's answer may still be on its way to the loop. Handling it now, with no process running,
  // covers the case of an answer that finds no window process at all.
  pumpFor(200ms);

  base::env::set("FAKE_WINDOW_MODE", "calls");
  f.host->show();
  EXPECT_TRUE(f.host->processRunning());
  EXPECT_NE(f.host->processId(), first);
  EXPECT_TRUE(f.host->visible());
  ASSERT_TRUE(loopUntil([&] { return f.reports().size() >= 3; })) << "the new window process is served";
}

// Every window process numbers its calls from 1: the answer to a process
// that was replaced must not reach its successor as the answer to its own
// call of the same id.
TEST(Win32WindowHost, ALateAnswerToAKilledProcessNeverReachesTheNextOne) {
  base::ScopedLogCapture capture;
  // Set before the fixture, so that the first process finds its tag when it starts; the second tag
  // is set between the two processes.
  base::env::set("FAKE_WINDOW_TAG", "first");
  Fixture f("late-call");
  f.host->show();
  const auto first = f.host->processId();
  ASSERT_TRUE(loopUntil([&] { return f.lateHasStarted("first"); }));
  // PROCESS_TERMINATE is the one right TerminateProcess needs. The host did not do this itself, so
  // its killed flag stays false and the log shows the status given here, 9, rather than "killed".
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, first);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(TerminateProcess(h, 9));
  CloseHandle(h);
  ASSERT_TRUE(loopUntil([&] { return !f.host->processRunning(); }));
  EXPECT_TRUE(logged(capture, "window process " + std::to_string(first) + " ended unexpectedly (exit status 9)"));

  base::env::set("FAKE_WINDOW_TAG", "second");
  f.host->show();
  ASSERT_NE(f.host->processId(), first);
  // Both calls must be waiting before the first is released: only then does the second process
  // have an open call of id 1 that the wrong answer could settle.
  ASSERT_TRUE(loopUntil([&] { return f.lateHasStarted("second"); }));
  // The first process's call ends while the second's call of id 1 waits.
  f.releaseLate("first");
  // Gives the first call's answer time to reach the loop, where its generation, 1, is compared
  // with the running process's, 2, and the answer is dropped.
  pumpFor(300ms);
  f.releaseLate("second");
  ASSERT_TRUE(loopUntil([&] { return !f.reports().empty(); }));
  pumpFor(200ms);
  // Exactly one report is expected: an answer let through by mistake would appear here as id 1
  // with the result "first".
  EXPECT_EQ(f.reports(), std::vector<json>{(json{{"type", "reply"}, {"id", 1}, {"ok", true}, {"result", "second"}})});
  EXPECT_TRUE(f.host->processRunning());
  base::env::unset("FAKE_WINDOW_TAG");
}

// A window process that no longer hears this side, but lives on, is ended
// (killed: it cannot hear a quit) and the next show starts another.
TEST(Win32WindowHost, AWindowProcessThatStopsListeningIsEndedAndReplaced) {
  const struct {
    const char* what;
    const char* mode;
    const char* why;
  } rows[] = {
      {"it closed its pipes and lives on", "close-socket", "the other process closed the connection"},
      // Its calls' answers pass the 64 MiB queued for it: over the limit.
      {"it stopped reading", "never-read", "the other process stopped reading"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    base::ScopedLogCapture capture;
    Fixture f(row.mode);
    f.host->show();
    const auto first = f.host->processId();
    ASSERT_GT(first, 0u);
    // The row that stops reading needs the longer wait: the answers must first fill the queue to
    // its limit, and then the wait before the kill has to pass.
    ASSERT_TRUE(loopUntil([&] { return !f.host->processRunning(); }, 60s));
    EXPECT_TRUE(logged(capture, std::string("shell: the window connection ended (") + row.why + ")"));
    // onChannelClosed drops the channel before it calls endProcess, so no quit is sent and the
    // timer's kill is what ends the process. For the same reason asked stays false, and the end is
    // logged as unexpected.
    EXPECT_TRUE(logged(capture, "window process " + std::to_string(first) + " did not end in time; killing it"));
    EXPECT_TRUE(logged(capture, "window process " + std::to_string(first) + " ended unexpectedly (killed)"))
        << allLines(capture);
    // Asks Windows rather than the host, which could have dropped its record of a process that
    // still ran.
    EXPECT_FALSE(processRuns(first));
    EXPECT_FALSE(f.host->visible());

    base::env::set("FAKE_WINDOW_MODE", "calls");
    f.host->show();
    EXPECT_NE(f.host->processId(), first);
    EXPECT_TRUE(f.host->visible());
    EXPECT_TRUE(loopUntil([&] { return f.reports().size() >= 3; })) << "the new window process is served";
  }
}

TEST(Win32WindowHost, TheCloseButtonClosesUnlessAClosingHookCancels) {
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "a hook cancels" : "no hook cancels");
    Fixture f("close-button");
    int hooks = 0;
    // The hooks run on this thread, while loopUntil handles the window's "closing" message, so a
    // plain int is enough for the count.
    f.host->onClosing([&](ClosingEvent& event) {
      ++hooks;
      if (cancel) event.cancel();
    });
    f.host->show();
    ASSERT_TRUE(loopUntil([&] { return hooks > 0; }));
    if (cancel) {
      pumpFor(300ms);
      EXPECT_TRUE(f.host->alive());
      EXPECT_TRUE(f.host->processRunning());
    } else {
      // No waiting needed: runClose marks the window closed in the same call that ran the hooks.
      // The process only gets asked to end there, so its exit has to be waited for.
      EXPECT_FALSE(f.host->alive());
      EXPECT_TRUE(loopUntil([&] { return !f.host->processRunning(); }));
    }
  }
}

TEST(Win32WindowHost, RefusesAWindowProgramOfAnotherProtocolVersion) {
  // "eager" sends its call in the same breath as the hello, so both are
  // likely to arrive in one read: the call must not be served either.
  for (const char* mode : {"calls", "eager"}) {
    SCOPED_TRACE(mode);
    base::ScopedLogCapture capture;
    Fixture f(mode, "99");
    f.host->show();
    ASSERT_TRUE(loopUntil([&] { return !f.host->processRunning(); }));
    EXPECT_TRUE(logged(capture, "the window program speaks window protocol 99, this program 1; not using it"));
    EXPECT_TRUE(f.reports().empty());
    {
      std::lock_guard lock(f.mu);
      EXPECT_TRUE(f.echoed.empty()) << "a call from a refused window program was served";
    }
    // The refusal is remembered in refused_, which makes ensureProcess return false before it
    // starts anything, so the result can be checked at once.
    f.host->show();
    EXPECT_FALSE(f.host->processRunning()) << "a mismatched program is not started again and again";
  }
}

TEST(Win32WindowHost, TellsOnceWhatBecameOfItsFirstWindowProcess) {
  struct Case {
    const char* name;
    const char* mode;
    const char* version;
    bool hiddenAtStart;
    std::string answer;  // empty: no error
  };
  const std::string otherProtocol = "the window program speaks window protocol 99, this program 1";
  // Status 127 is not 0 and no hello came, so onExited answers with this text instead of staying
  // silent.
  const std::string noHello = "it ended before its hello (exit status 127)";
  for (const Case& c : {Case{"a hello of our protocol", "calls", "", false, ""},
                        Case{"hidden at start", "calls", "", true, ""},
                        Case{"another protocol", "calls", "99", false, otherProtocol},
                        Case{"hidden at start, another protocol", "calls", "99", true, otherProtocol},
                        Case{"no hello", "no-hello", "", false, noHello},
                        Case{"hidden at start, no hello", "no-hello", "", true, noHello}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> answers;
    WindowSettings window{"main", "Fernhollow", 900, 620, "/"};
    window.hiddenAtStart = c.hiddenAtStart;
    // Set before the settings move into the fixture, since the window takes them over when it is
    // made. An answer without an error is recorded as an empty string.
    window.onFirstProcess = [&answers](base::Error err) { answers.push_back(err ? err.message() : ""); };
    Fixture f(c.mode, c.version, std::move(window));
    // In the hidden rows the application starts the process by itself, without a show, to learn
    // whether the window program can be used.
    if (!c.hiddenAtStart) f.host->show();
    ASSERT_TRUE(loopUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers.front(), c.answer);
    if (c.hiddenAtStart) {
      // Each hidden row gets here another way: after a good hello endProcess asks the process to
      // quit, as nobody wants the window; another protocol gets it killed; without a hello it has
      // ended already.
      EXPECT_TRUE(loopUntil([&] { return !f.host->processRunning(); })) << "the process heard for the answer ends";
      EXPECT_FALSE(f.host->visible());
    }
    // The result is ignored on purpose: in the visible row with a good hello the process lives on,
    // and the wait simply runs out.
    loopUntil([&] { return !f.host->processRunning(); }, 300ms);
    f.host->show();
    loopUntil([&] { return !f.host->processRunning(); }, 500ms);
    // The second show can start another process, which in the no-hello rows fails the same way,
    // yet firstProcessAnswered_ lets no second answer out.
    EXPECT_EQ(answers.size(), 1u);
  }
}

TEST(Win32WindowHost, AWindowProcessThatIgnoresTheQuitIsKilled) {
  base::ScopedLogCapture capture;
  Fixture f("ignore-quit");
  f.host->show();
  ASSERT_TRUE(f.host->processRunning());
  const auto pid = f.host->processId();
  f.app->quit();
  ASSERT_TRUE(loopUntil([&] { return !f.host->processRunning(); }, 10s));
  EXPECT_TRUE(logged(capture, "did not end in time; killing it"));
  // The wording differs from that of a lost connection: here the channel was open, so endProcess
  // sent the quit and set asked, and the end is not called unexpected although it took a kill.
  EXPECT_TRUE(logged(capture, "window process " + std::to_string(pid) + " ended (killed)"));
  EXPECT_FALSE(processRuns(pid));
}

// A quit's run waits for the window process to end when asked, and no
// longer: it returns soon after, not after the quit's bound.
TEST(Win32WindowHost, AQuitsRunEndsOnceTheWindowProcessHasEnded) {
  base::ScopedLogCapture capture;
  Fixture f("calls");
  std::chrono::steady_clock::time_point quitAt;
  DWORD pid = 0;
  // The second before the quit gives the window process time to start and say hello. The id is
  // read inside the timer because the host forgets it once the process has ended.
  f.win32().loop().addTimeout(1000ms, [&] {
    pid = f.host->processId();
    quitAt = std::chrono::steady_clock::now();
    f.app->quit();
  });
  EXPECT_FALSE(f.app->run());
  // Measured from the quit, so the second before it does not count.
  EXPECT_LT(std::chrono::steady_clock::now() - quitAt, 1500ms);
  // Status 0 shows that the process went by itself when asked; a kill would have been logged as
  // "killed".
  EXPECT_TRUE(logged(capture, "window process " + std::to_string(pid) + " ended (exit status 0)"));
  EXPECT_FALSE(f.host->processRunning());
}

// Hidden while the notification area shows the icon, the window's process
// lives on for the grace period: shown within it, that process shows the
// window again; left hidden, it is asked to end once the grace has passed.
TEST(Win32WindowHost, AHiddenWindowsProcessLivesOnForTheGracePeriod) {
  constexpr auto kGrace = 800ms;
  // Must say the same as kGrace, and must be set before the fixture makes the application.
  base::env::set("FERNHOLLOW_TEST_WINDOW_GRACE_MS", "800");
  const struct {
    const char* what;
    std::optional<std::chrono::milliseconds> showAgainAfter;
  } rows[] = {
      {"left hidden: its process ends after the grace", std::nullopt},
      {"shown again within the grace: the same process", kGrace / 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    base::ScopedLogCapture capture;
    Fixture f("calls");
    Tray& tray = f.app->newTray();
    // Without a reachable icon hideImpl minimises the window and starts no grace timer, so there
    // would be nothing to test.
    if (!tray.reachable()) GTEST_SKIP() << "Wine's notification area refused the icon (no explorer.exe system tray)";
    f.host->show();
    const auto pid = f.host->processId();
    ASSERT_TRUE(loopUntil([&] { return f.reports().size() >= 3; })) << "the window process is served";
    f.host->hide();
    const auto hiddenAt = std::chrono::steady_clock::now();
    EXPECT_FALSE(f.host->visible());
    EXPECT_TRUE(f.host->processRunning());
    if (row.showAgainAfter) {
      pumpFor(*row.showAgainAfter);
      f.host->show();
      EXPECT_TRUE(f.host->visible());
      // The show comes 400 ms into the grace of 800 ms. A timer it had failed to cancel would fire
      // 400 ms into these 1,300 ms, so the process still running afterwards proves the cancel.
      pumpFor(kGrace + 500ms);
      EXPECT_TRUE(f.host->processRunning());
      EXPECT_EQ(f.host->processId(), pid) << "a new process was started";
      EXPECT_FALSE(logged(capture, "hidden for the grace period"));
    } else {
      ASSERT_TRUE(loopUntil([&] { return !f.host->processRunning(); }, kGrace + 5s));
      // A lower bound as well: a process ended straight away by the hide would satisfy the wait
      // above.
      EXPECT_GE(std::chrono::steady_clock::now() - hiddenAt, kGrace) << "ended before the grace had passed";
      EXPECT_TRUE(logged(capture, "asking window process " + std::to_string(pid) + " to end (hidden for the grace period)"));
      EXPECT_TRUE(logged(capture, "window process " + std::to_string(pid) + " ended (exit status 0)"));
      f.host->show();
      EXPECT_NE(f.host->processId(), pid) << "a show after the grace starts a new process";
    }
  }
  base::env::unset("FERNHOLLOW_TEST_WINDOW_GRACE_MS");
}

// Without a tray icon a hidden window is minimised, and its process is never
// ended for the grace period: the user could not get the window back.
TEST(Win32WindowHost, WithoutATrayIconAHiddenWindowsProcessStays) {
  // Short, so that the 1,000 ms handled after the hide cover the grace more than three times.
  base::env::set("FERNHOLLOW_TEST_WINDOW_GRACE_MS", "300");
  base::ScopedLogCapture capture;
  Fixture f("calls");
  f.host->show();
  const auto pid = f.host->processId();
  ASSERT_TRUE(loopUntil([&] { return f.reports().size() >= 3; }));
  f.host->hide();
  pumpFor(1000ms);
  EXPECT_TRUE(f.host->processRunning());
  EXPECT_EQ(f.host->processId(), pid);
  EXPECT_FALSE(logged(capture, "hidden for the grace period"));
  base::env::unset("FERNHOLLOW_TEST_WINDOW_GRACE_MS");
}

// What the window is asked to do reaches its process in order: its hello
// with the window's settings, show, focus, the page's events, and a hide
// that minimises while no tray icon could bring the window back.
TEST(Win32WindowHost, TellsTheWindowProcessWhatToShow) {
  Fixture f("steering");
  // The steps follow one another without waiting for the window process's hello: the host writes
  // to the pipe as soon as the process is started, and the pipe keeps their order.
  f.host->show();
  f.host->focus();
  f.app->emit("preferences:open");
  f.app->emit("machines:changed", json{{"count", 3}});
  f.host->hide();
  ASSERT_TRUE(loopUntil([&] { return f.reports().size() >= 6; })) << f.reports().size() << " reports";
  // Time for a seventh message to turn up, which would make the lists differ.
  pumpFor(200ms);
  const std::vector<json> want{
      {{"type", "hello"}, {"version", 1}, {"name", "main"}, {"title", "Fernhollow"}, {"width", 900},
       {"height", 620}, {"url", "/"}, {"iconName", ""}},
      {{"type", "show"}},
      {{"type", "focus"}, {"token", ""}},
      {{"type", "event"}, {"name", "preferences:open"}, {"data", nullptr}},
      {{"type", "event"}, {"name", "machines:changed"}, {"data", {{"count", 3}}}},
      {{"type", "hide"}, {"minimise", true}},
  };
  // Each report is a page call of its own, and calls run side by side:
  // the order is the stand-in's.
  std::map<std::uint64_t, json> bySeq;
  // The fake window numbers what it receives with seq; the map sorts by it, so the loop below
  // reads the messages back in the order of their arrival.
  for (const json& r : f.reports()) bySeq[r["seq"].get<std::uint64_t>()] = r["message"];
  std::vector<json> got;
  for (auto& [seq, message] : bySeq) got.push_back(message);
  EXPECT_EQ(got, want);
}

// The window processes' threads end with them.
TEST(Win32WindowHost, NoPipeThreadOutlivesItsWindowProcess) {
  {
    Fixture f("calls");
    f.host->show();
    ASSERT_TRUE(loopUntil([&] { return f.reports().size() >= 3; }));
    // Shows that the count does rise while a window process runs; without this the zero expected
    // below would prove nothing.
    EXPECT_GT(PipeChannel::liveThreads(), 0);
  }
  // The count belongs to the whole test program, not to one channel, and is polled so that threads
  // still winding down have time to finish.
  EXPECT_TRUE(loopUntil([] { return PipeChannel::liveThreads() == 0; }, 5s)) << PipeChannel::liveThreads() << " left";
}

}  // namespace
}  // namespace desktop::shell::win32
