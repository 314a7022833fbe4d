/*
 * Checks the shared application logic against a fake backend, without a display. Callbacks write
 * to a journal or a counter, and each test compares that with the expected order or number.
 * Several tests quit before run(), which then returns at once; others quit from a worker thread,
 * so the request has to pass through the loop.
 */
#include "apps/desktop/shell/application.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "apps/desktop/shell/testing/fake_application.h"
#include "pkg/base/log.h"

namespace desktop::shell {
namespace {

using namespace std::chrono_literals;
using testing::FakeApplication;

// What happened, in order, from any thread.
struct Journal {
  // Guards lines, since listeners may add from a worker thread while the test's thread owns the
  // journal.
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

// Runs app.run() on this thread with a watchdog, so a quit that never ends
// fails the test instead of hanging it.
base::Error runWithin(Application& app, std::chrono::milliseconds limit = 5s) {
  std::promise<void> done;
  std::thread watchdog([&, f = done.get_future()] {
    if (f.wait_for(limit) == std::future_status::timeout) {
      ADD_FAILURE() << "run() did not return";
      // The recorded failure alone would not free the thread stuck in run(), so the process is
      // ended.
      std::abort();
    }
  });
  base::Error err = app.run();
  // Wakes the watchdog before its limit. The join that follows is needed because the thread refers
  // to locals of this function.
  done.set_value();
  watchdog.join();
  return err;
}

TEST(Application, QuitFromAnotherThreadRunsHookThenTasksInOrderOnTheUiThread) {
  Journal journal;
  const auto ui = std::this_thread::get_id();
  AppSettings settings;
  settings.shouldQuit = [&] {
    journal.add(std::this_thread::get_id() == ui ? "hook on ui" : "hook elsewhere");
    return true;
  };
  FakeApplication app(std::move(settings));
  app.onShutdown([&] {
    std::this_thread::sleep_for(30ms);  // "to completion": the next waits
    journal.add("task 1");
  });
  app.onShutdown([&] { journal.add(std::this_thread::get_id() == ui ? "task 2 on ui" : "task 2 elsewhere"); });
  app.onShutdown([&] { journal.add(app.callContext().done() ? "calls ended early" : "calls still running"); });
  // May quit before or after run() starts the loop: the request is posted, so it waits for the
  // loop either way.
  std::thread worker([&] { app.quit(); });
  EXPECT_FALSE(runWithin(app));
  worker.join();
  // The last entry shows that the call context was still live while the tasks ran; the check below
  // shows it ended afterwards.
  EXPECT_EQ(journal.get(),
            (std::vector<std::string>{"hook on ui", "task 1", "task 2 on ui", "calls still running"}));
  EXPECT_TRUE(app.callContext().done()) << "page calls end once the shut-down tasks are done";
}

TEST(Application, ShouldQuitNoStopsTheQuit) {
  Journal journal;
  int asked = 0;
  AppSettings settings;
  // The first quit makes asked 1, and 1 > 1 refuses; the second makes it 2, and 2 > 1 accepts.
  settings.shouldQuit = [&] { return ++asked > 1; };
  FakeApplication app(std::move(settings));
  app.onShutdown([&] { journal.add("task"); });
  app.dispatchToUi([&] {});  // nothing queued yet; dispatch on the UI thread runs at once
  // All three calls come from one thread and are queued in order, so the journal entry runs
  // between the two quits.
  std::thread worker([&] {
    app.quit();                                               // refused
    app.dispatchToUi([&] { journal.add("still running"); });  // so the loop went on
    app.quit();                                               // accepted
  });
  EXPECT_FALSE(runWithin(app));
  worker.join();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(journal.get(), (std::vector<std::string>{"still running", "task"}));
}

TEST(Application, QuitAskedDuringTheQuitJoinsIt) {
  // The self-update engine asks for a quit from inside the should-quit hook,
  // and a shut-down task may do the same; neither may run anything twice.
  Journal journal;
  // The hook is written before the application exists, so it reaches it through this pointer, set
  // before the first quit.
  FakeApplication* appPtr = nullptr;
  AppSettings settings;
  settings.shouldQuit = [&] {
    journal.add("hook");
    appPtr->quit();
    return true;
  };
  FakeApplication app(std::move(settings));
  appPtr = &app;
  app.onShutdown([&] {
    journal.add("task 1");
    app.quit();
  });
  app.onShutdown([&] { journal.add("task 2"); });
  // The nested calls in the hook and in task 1 find a quit under way and return, so each journal
  // line appears once.
  app.quit();  // before run(): the quit happens now and run() returns at once
  EXPECT_FALSE(runWithin(app));
  app.quit();  // after the end: nothing
  EXPECT_EQ(journal.get(), (std::vector<std::string>{"hook", "task 1", "task 2"}));
}

TEST(Application, AFailingTaskDoesNotStopTheOthers) {
  Journal journal;
  FakeApplication app;
  app.onShutdown([] { throw std::runtime_error("broken"); });
  app.onShutdown([&] { journal.add("after"); });
  // Must exist before the quit, which logs the failure while it runs the tasks.
  base::ScopedLogCapture log;
  app.quit();
  EXPECT_FALSE(runWithin(app));
  EXPECT_EQ(journal.get(), std::vector<std::string>{"after"});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"shell: shut-down task failed: broken"});
}

TEST(Application, RunReportsWhyItCannotRun) {
  {
    FakeApplication app;
    // The settings are fine here, so run() gets as far as the backend, and its error comes back
    // unchanged.
    app.failRun(base::newError("cannot open display"));
    EXPECT_EQ(app.run().message(), "cannot open display");
  }
  {
    const auto noop = op<>([] { return base::Result<json>(nullptr); });
    AppSettings settings;
    // Both services give the same full operation name, p.Session.A. The constructor keeps that
    // error and run() returns it without starting the loop.
    settings.services = {Service{"p", "Session", {{"A", noop}}}, Service{"p", "Session", {{"A", noop}}}};
    FakeApplication app(std::move(settings));
    EXPECT_EQ(app.run().message(), "operation p.Session.A is registered twice");
  }
}

TEST(Application, EmitReachesListenersInOrderThenThePage) {
  FakeApplication app;
  Journal journal;
  app.onEvent("update-ready", [&](const json& data) { journal.add("first " + data.dump()); });
  const auto second = app.onEvent("update-ready", [&](const json& data) { journal.add("second " + data.dump()); });
  app.onEvent("other", [&](const json&) { journal.add("other"); });
  // Joined at once, so both listeners have run before the second is removed. They run on the
  // emitting thread.
  std::thread([&] { app.emit("update-ready", json{{"version", "0.0.5"}}); }).join();
  app.offEvent(second);
  // Sent without data, which defaults to null: the remaining listener notes "first null".
  app.emit("update-ready");
  EXPECT_EQ(journal.get(), (std::vector<std::string>{R"(first {"version":"0.0.5"})", R"(second {"version":"0.0.5"})",
                                                      "first null"}));
  // The page gets both events, whether or not a listener was removed in between.
  const auto page = app.pageEvents();
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].name, "update-ready");
  EXPECT_EQ(page[0].data, (json{{"version", "0.0.5"}}));
  EXPECT_EQ(page[1].data, nullptr);
}

TEST(Application, ClosingHookHidesAndCancels) {
  FakeApplication app;
  Window& window = app.newWindow({"main", "Fernhollow", 900, 620, "/", false});
  // Hiding and cancelling are separate steps: the hook hides the window, and the cancel keeps it
  // from being closed, so show() can bring it back.
  window.onClosing([&](ClosingEvent& e) {
    window.hide();
    e.cancel();
  });
  EXPECT_TRUE(window.visible());
  EXPECT_FALSE(app.window(0).requestClose());
  EXPECT_FALSE(app.window(0).closed());
  EXPECT_FALSE(window.visible());
  window.show();
  EXPECT_TRUE(window.visible());
}

TEST(Application, WindowWithoutCancellingHookCloses) {
  FakeApplication app;
  Window& window = app.newWindow({"main", "Fernhollow", 900, 620, "/", false});
  int hooks = 0;
  // A hook that leaves the event alone does not hold up the close.
  window.onClosing([&](ClosingEvent&) { ++hooks; });
  EXPECT_TRUE(app.window(0).requestClose());
  EXPECT_EQ(hooks, 1);
  EXPECT_TRUE(app.window(0).closed());
}

TEST(Application, MenuKeepsOrderAndRunsActions) {
  Menu menu;
  int opened = 0;
  int changes = 0;
  // Registered before the first item, so it counts every addition.
  menu.onChange([&] { ++changes; });
  menu.addItem("Open Fernhollow").onClick([&] { ++opened; });
  menu.addItem("Preferences");
  menu.addSeparator();
  menu.addItem("Quit");
  ASSERT_EQ(menu.items().size(), 4u);
  EXPECT_EQ(menu.items()[0]->text(), "Open Fernhollow");
  EXPECT_TRUE(menu.items()[2]->isSeparator());
  // Ids count from 1 and the separator takes one too: Open 1, Preferences 2, separator 3, Quit 4.
  EXPECT_EQ(menu.items()[3]->id(), 4);
  // Four additions give four changes; setting the click action adds none.
  EXPECT_EQ(changes, 4);
  menu.find(1)->click();
  menu.find(2)->click();  // no action: nothing happens
  EXPECT_EQ(opened, 1);
  // An unknown id gives null, so a caller must check before it clicks.
  EXPECT_EQ(menu.find(9), nullptr);
}

}  // namespace
}  // namespace desktop::shell
