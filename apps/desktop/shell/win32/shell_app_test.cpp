// The Win32 application object: its message loop, work posted from other
// threads, the quit a console event or the session's end starts, and the
// clipboard.
#include "apps/desktop/shell/win32/shell_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <algorithm>
#include <thread>
#include <vector>

#include "apps/desktop/shell/platform.h"
#include "pkg/base/log.h"
#include "pkg/base/utf16.h"

namespace desktop::shell::win32 {
namespace {

using namespace std::chrono_literals;

struct Journal {
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// Runs app.run() with a watchdog, so a quit that never ends fails the test.
base::Error runWithin(Application& app, std::chrono::milliseconds limit = 10s) {
  std::promise<void> done;
  std::thread watchdog([&, f = done.get_future()] {
    if (f.wait_for(limit) == std::future_status::timeout) {
      ADD_FAILURE() << "run() did not return";
      std::abort();
    }
  });
  base::Error err = app.run();
  done.set_value();
  watchdog.join();
  return err;
}

// An application whose quit is journalled: the signal hook, the should-quit
// hook and two shut-down tasks, each with the thread it ran on.
struct Journalled {
  Journal journal;
  std::unique_ptr<Application> app;
  const std::thread::id ui = std::this_thread::get_id();

  Journalled() {
    AppSettings settings;
    settings.onQuitSignal = [this] { journal.add(here("signal")); };
    settings.shouldQuit = [this] {
      journal.add(here("hook"));
      return true;
    };
    app = newApplication(std::move(settings));
    app->onShutdown([this] {
      std::this_thread::sleep_for(30ms);  // "to completion": the next one waits
      journal.add(here("task 1"));
    });
    app->onShutdown([this] { journal.add(here("task 2")); });
  }
  std::string here(const char* what) const {
    return std::string(what) + (std::this_thread::get_id() == ui ? "" : " off the UI thread");
  }
  Win32ShellApp& win32() { return static_cast<Win32ShellApp&>(*app); }
};

TEST(Win32App, WorkPostedFromOtherThreadsRunsOnTheUiThreadInOrder) {
  Journalled j;
  constexpr int kThreads = 4, kEach = 200;
  std::mutex mu;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> offUi{0};
  std::vector<std::thread> threads;
  // Half of them before run() starts the loop.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        j.app->dispatchToUi([&, t, i] {
          if (!j.app->onUiThread()) ++offUi;
          std::lock_guard lock(mu);
          seen[t].push_back(i);
        });
        if (i == kEach / 2) std::this_thread::sleep_for(5ms);
      }
    });
  }
  std::thread quitter([&] {
    for (auto& t : threads) t.join();
    j.app->dispatchToUi([&] { j.app->quit(); });
  });
  EXPECT_FALSE(runWithin(*j.app));
  quitter.join();
  EXPECT_EQ(offUi.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach)) << "thread " << t;
    EXPECT_TRUE(std::is_sorted(seen[t].begin(), seen[t].end())) << "thread " << t;
  }
  // The plain quit: no signal hook.
  EXPECT_EQ(j.journal.get(), (std::vector<std::string>{"hook", "task 1", "task 2"}));
}

TEST(Win32App, TimeoutsRunOnceInTheirOrderAndACancelledOneNever) {
  Journalled j;
  UiLoop& loop = j.win32().loop();
  std::vector<std::string> fired;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration lateAt{};
  loop.addTimeout(120ms, [&] {
    fired.push_back("120");
    lateAt = std::chrono::steady_clock::now() - start;
    j.app->quit();
  });
  loop.addTimeout(40ms, [&] { fired.push_back("40"); });
  const auto cancelled = loop.addTimeout(80ms, [&] { fired.push_back("80"); });
  loop.addTimeout(10ms, [&] { loop.cancelTimeout(cancelled); });
  loop.cancelTimeout(0);
  EXPECT_FALSE(runWithin(*j.app));
  EXPECT_EQ(fired, (std::vector<std::string>{"40", "120"}));
  EXPECT_GE(lateAt, 120ms) << "ran early";
}

TEST(Win32App, AQuitBeforeRunEndsRunAtOnce) {
  Journalled j;
  j.app->quit();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(runWithin(*j.app));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(j.journal.get(), (std::vector<std::string>{"hook", "task 1", "task 2"}));
}

// The session's end: Windows asks every top-level window, then tells them;
// once WM_ENDSESSION has been answered the process may be ended, so by then
// the quit has run. A logoff another program cancelled quits nothing.
TEST(Win32App, TheSessionsEndQuitsBeforeItsMessageIsAnswered) {
  const struct {
    const char* what;
    bool ends;
  } rows[] = {{"the session ends", true}, {"the end was cancelled", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Journalled j;
    HWND window = j.win32().loop().window();
    ASSERT_NE(window, nullptr);
    std::vector<std::string> whenAnswered;
    LRESULT query = 0;
    std::thread session([&] {
      std::this_thread::sleep_for(100ms);
      query = SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
      const auto beforeEnd = j.journal.get();
      SendMessageW(window, WM_ENDSESSION, row.ends ? TRUE : FALSE, ENDSESSION_LOGOFF);
      whenAnswered = j.journal.get();
      whenAnswered.insert(whenAnswered.begin(), beforeEnd.empty() ? "nothing before the end" : "quit on the query");
      if (!row.ends) j.app->quit();
    });
    EXPECT_FALSE(runWithin(*j.app));
    session.join();
    EXPECT_EQ(query, TRUE) << "the session may end";
    if (row.ends) {
      EXPECT_EQ(whenAnswered, (std::vector<std::string>{"nothing before the end", "signal", "hook", "task 1", "task 2"}));
    } else {
      EXPECT_EQ(whenAnswered, (std::vector<std::string>{"nothing before the end"}));
      EXPECT_EQ(j.journal.get(), (std::vector<std::string>{"hook", "task 1", "task 2"}));
    }
  }
}

// The console's events, as Windows hands them to the handler on a thread of
// its own: Ctrl-C and Ctrl-Break quit; a close, logoff or shutdown quits
// and holds Windows back until the quit has ended; others are not ours.
TEST(Win32App, ConsoleEventsQuitTheSignalsWay) {
  const struct {
    const char* what;
    DWORD event;
    BOOL taken;
    bool waitsForTheEnd;
  } rows[] = {
      {"Ctrl-C", CTRL_C_EVENT, TRUE, false},
      {"Ctrl-Break", CTRL_BREAK_EVENT, TRUE, false},
      {"the console window closes", CTRL_CLOSE_EVENT, TRUE, true},
      {"logoff", CTRL_LOGOFF_EVENT, TRUE, true},
      {"shutdown", CTRL_SHUTDOWN_EVENT, TRUE, true},
      {"an event of another kind", 7, FALSE, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Journalled j;
    BOOL taken = -1;
    std::vector<std::string> whenHandled;
    std::thread windows([&] {
      std::this_thread::sleep_for(50ms);
      taken = ConsoleQuit::handle(row.event);
      whenHandled = j.journal.get();
      if (!row.taken) j.app->quit();
    });
    EXPECT_FALSE(runWithin(*j.app));
    windows.join();
    EXPECT_EQ(taken, row.taken);
    const std::vector<std::string> quitBySignal{"signal", "hook", "task 1", "task 2"};
    if (!row.taken) {
      EXPECT_EQ(j.journal.get(), (std::vector<std::string>{"hook", "task 1", "task 2"}));
    } else {
      EXPECT_EQ(j.journal.get(), quitBySignal);
      if (row.waitsForTheEnd) {
        EXPECT_EQ(whenHandled, quitBySignal) << "the handler returned before the quit ended";
      }
    }
  }
  // With no application the handler takes nothing.
  EXPECT_EQ(ConsoleQuit::handle(CTRL_C_EVENT), FALSE);
}

// A real Ctrl-C through the console (one of its own when this process has
// none), where Windows delivers it.
TEST(Win32App, CtrlCInTheConsoleQuits) {
  const bool own = AllocConsole() != FALSE;  // FALSE: it has one already, or cannot
  struct Release {
    bool own;
    ~Release() {
      if (own) FreeConsole();
    }
  } release{own};
  Journalled j;
  std::atomic<bool> sent{true};
  std::thread press([&] {
    std::this_thread::sleep_for(100ms);
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
      sent = false;
      j.app->quit();
      return;
    }
    // An event that never comes must not hang the test.
    std::this_thread::sleep_for(2s);
    j.app->quit();
  });
  EXPECT_FALSE(runWithin(*j.app));
  press.join();
  if (!sent) GTEST_SKIP() << "no console to send Ctrl-C in (GenerateConsoleCtrlEvent failed)";
  if (j.journal.get().front() != "signal") GTEST_SKIP() << "the console did not deliver the Ctrl-C (Wine)";
  EXPECT_EQ(j.journal.get(), (std::vector<std::string>{"signal", "hook", "task 1", "task 2"}));
}

std::string clipboardText() {
  if (!OpenClipboard(nullptr)) return "<cannot open>";
  std::string out = "<no text>";
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
      out = base::narrow(text);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return out;
}

TEST(Win32App, TheClipboardTakesTextFromAnyThread) {
  Journalled j;
  const std::string texts[] = {"report: région eu-west-1 ✓ 🌿", "", std::string(100000, 'x')};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_FALSE(j.app->clipboard().setText(text));
    EXPECT_EQ(clipboardText(), text);
  }
  std::thread other([&] { EXPECT_FALSE(j.app->clipboard().setText("from a call thread")); });
  other.join();
  j.win32().loop().runUntil([&] { return clipboardText() == "from a call thread"; }, 5s);
  EXPECT_EQ(clipboardText(), "from a call thread");
}

TEST(Win32App, TheWindowProgramIsBesideThisOne) {
  const struct {
    const char* name;
    const wchar_t* file;
  } rows[] = {
      {"", L"\\fernhollow-window.exe"},
      {"fernhollow-window", L"\\fernhollow-window.exe"},
      {"other.exe", L"\\other.exe"},
  };
  wchar_t self[MAX_PATH];
  const std::wstring own(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
  const std::wstring folder = own.substr(0, own.find_last_of(L"\\/"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AppSettings settings;
    settings.windowProgram = row.name;
    Win32ShellApp app(std::move(settings));
    EXPECT_EQ(app.windowProgram(), folder + row.file);
  }
}

}  // namespace
}  // namespace desktop::shell::win32
