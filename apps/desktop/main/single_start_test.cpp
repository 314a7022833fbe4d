// Single start on a session bus of the test's own: a start runs or asks the
// running copy; a relaunch after an update waits for the old copy to let go.
#include "apps/desktop/main/single_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/shell/gtk/testing/session_bus.h"

namespace desktop::app {
namespace {

using namespace std::chrono_literals;
using shell::gtk::testing::busCall;

// The running copy's side of single start on a connection of its own: it
// serves the requests of later starts on a thread of its own and notes them.
class RunningCopy {
 public:
  // Starts the serving thread and returns only once the object is registered, so a request sent
  // right after construction finds something to answer it. The connection is borrowed and must
  // outlive this object.
  explicit RunningCopy(GDBusConnection* connection) : connection_(connection) {
    std::promise<void> ready;
    std::future<void> registered = ready.get_future();
    thread_ = std::jthread([this, &ready] {
      // GDBus delivers calls on the context that is the thread's default at registration. Pushing
      // context_ first makes the handler run on this thread and not on the test's, which is
      // blocked in settleWithRunningCopy at that time.
      g_main_context_push_thread_default(context_);
      // Parsed once and shared by the RunningCopy of every row. GDBus refuses a method the XML
      // does not list before the handler sees it.
      static GDBusNodeInfo* const info = g_dbus_node_info_new_for_xml(
          R"(<node><interface name="org.fernhollow.Desktop"><method name="Show"/><method name="ShowPreferences"/>)"
          R"(<method name="Quit"/></interface></node>)",
          nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
             GDBusMethodInvocation* invocation, gpointer self) {
            {
              auto* copy = static_cast<RunningCopy*>(self);
              std::lock_guard lock(copy->mu_);
              // Noted before the reply goes out: once the caller has its answer, asked() already
              // shows the request.
              copy->asked_.emplace_back(method);
            }
            // A null value is an empty reply, which fits methods that declare no results.
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr,
          nullptr,
          {}};
      registration_ =
          g_dbus_connection_register_object(connection_, "/org/fernhollow/Desktop",
                                            info->interfaces[0], &vtable, this, nullptr, nullptr);
      // Lets the constructor go on before the loop runs; a call that arrives in between waits in
      // the context until the loop dispatches it.
      ready.set_value();
      g_main_loop_run(loop_);
      g_dbus_connection_unregister_object(connection_, registration_);
      g_main_context_pop_thread_default(context_);
    });
    registered.wait();
  }
  ~RunningCopy() {
    // The quit is queued on the context because g_main_loop_quit called before the thread reaches
    // g_main_loop_run would be lost, and the join would then never end.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // The thread still uses the loop and the context while it unregisters the object, so both are
    // released only after the join.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;

  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  GDBusConnection* connection_;
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  // Set and read on the serving thread only, so it needs no lock.
  guint registration_ = 0;
  // Guards asked_, which the serving thread fills and the test's thread reads.
  std::mutex mu_;
  std::vector<std::string> asked_;
  std::jthread thread_;
};

// Each row sets up the other copy, settles one start on this thread, checks the outcome and then
// frees the bus name, so no row depends on the one before.
TEST(SingleStart, AStartRunsOrAsksAndARelaunchWaitsForTheOldCopy) {
  shell::gtk::testing::privateSessionBus();
  const std::string name(kBusName);
  // Another copy holding the name: it lets go, holds on without serving
  // requests, or serves them.
  enum class Other { None, LetsGo, Stays, Serves };
  const struct {
    const char* what;
    bool relaunch;
    bool background;
    bool preferences;
    Other other;
    std::optional<int> want;  // nullopt: this copy runs
    std::string err;          // what it says, in part
    std::chrono::milliseconds atLeast;
    std::vector<std::string> asked;  // what a serving copy was asked
  } rows[] = {
      {"a start, nothing running", false, false, false, Other::None, std::nullopt, "", 0ms, {}},
      // The old copy lets go 400 ms in, well inside the hand-over's 10 s.
      {"a relaunch while the old copy ends",
       true,
       false,
       false,
       Other::LetsGo,
       std::nullopt,
       "",
       400ms,
       {}},
      {"a start while a copy runs that does not answer",
       false,
       false,
       false,
       Other::Stays,
       1,
       "another copy is running but did not answer",
       0ms,
       {}},
      {"a start while a copy runs asks it to show",
       false,
       false,
       false,
       Other::Serves,
       0,
       "",
       0ms,
       {"Show"}},
      {"--preferences while a copy runs asks it for Preferences",
       false,
       false,
       true,
       Other::Serves,
       0,
       "",
       0ms,
       {"ShowPreferences"}},
      {"a login start while a copy runs leaves it",
       false,
       true,
       false,
       Other::Serves,
       0,
       "",
       0ms,
       {}},
  };
  // GLib gives one shared session connection per process, so the release through it at the end of
  // a row drops a name claimed on that connection.
  GDBusConnection* self = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    GDBusConnection* other = nullptr;
    if (row.other != Other::None) {
      // A separate connection, because the bus tells owners apart by connection: a second
      // g_bus_get_sync would return the shared one, and its claim would not compete. The message
      // bus flag makes it register with the bus, which must come before it can own a name.
      other = g_dbus_connection_new_for_address_sync(
          shell::gtk::testing::privateSessionBus(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      ASSERT_NE(other, nullptr);
      // The name must be taken before the start under test, or that start would find it free and
      // run.
      ASSERT_EQ(busCall(other, "RequestName", g_variant_new("(su)", name.c_str(), 4u)), 1u);
    }
    std::optional<RunningCopy> serving;
    // With Other::Stays the name is held but no object is registered, which gives the copy that
    // does not answer.
    if (row.other == Other::Serves) serving.emplace(other);
    std::optional<std::jthread> lettingGo;
    if (row.other == Other::LetsGo) {
      lettingGo.emplace([other, name] {
        std::this_thread::sleep_for(400ms);
        busCall(other, "ReleaseName", g_variant_new("(s)", name.c_str()));
      });
    }
    CommandLine commandLine;
    commandLine.background = row.background;
    commandLine.preferences = row.preferences;
    std::unique_ptr<shell::SingleInstance> instance;
    std::ostringstream err;
    const auto started = std::chrono::steady_clock::now();
    const std::optional<int> got = settleWithRunningCopy(commandLine, row.relaunch, instance, err);
    // Measured before the helper thread is joined, so that join does not count towards the wait.
    const auto took = std::chrono::steady_clock::now() - started;
    // Joins the helper thread, which uses `other`, before that connection is closed below.
    lettingGo.reset();
    EXPECT_EQ(got, row.want);
    // A bound of 0 ms holds for any run. With 400 ms, a relaunch that returned without waiting for
    // the release fails here.
    EXPECT_GE(took, row.atLeast);
    if (row.err.empty()) {
      EXPECT_EQ(err.str(), "");
    } else {
      EXPECT_NE(err.str().find(row.err), std::string::npos) << err.str();
    }
    // Primary and not Alone: the start really claimed the name on the bus.
    if (!row.want) {
      ASSERT_NE(instance, nullptr);
      EXPECT_EQ(instance->role(), shell::InstanceRole::Primary);
    }
    if (serving) {
      EXPECT_EQ(serving->asked(), row.asked);
      // Unregisters the object while its connection is still open.
      serving.reset();
    }
    instance.reset();
    busCall(self, "ReleaseName", g_variant_new("(s)", name.c_str()));
    if (other != nullptr) {
      // The bus drops the names of a closed connection, so the name held in the Stays and Serves
      // rows is free again.
      g_dbus_connection_close_sync(other, nullptr, nullptr);
      g_object_unref(other);
    }
  }
  g_object_unref(self);
}

}  // namespace
}  // namespace desktop::app
