// Claiming the single-instance name on a session bus of the test's own: at
// once, or as a relaunch after an update that waits for the old copy to let
// go of the name.
#include "apps/desktop/shell/single_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/shell/gtk/testing/session_bus.h"
#include "apps/desktop/shell/platform.h"
#include "pkg/base/log.h"

namespace desktop::shell {
namespace {

using namespace std::chrono_literals;
using gtk::testing::busCall;

// A connection of its own to the private bus: another copy of the program.
GDBusConnection* connectAnotherCopy() {
  return g_dbus_connection_new_for_address_sync(
      gtk::testing::privateSessionBus(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// The unique name owning `name`; empty when nobody does.
std::string ownerOf(const std::string& name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return "";
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(reply);
  return out;
}

// This test program's own unique name: the one the claim uses.
std::string ownName() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::string name = g_dbus_connection_get_unique_name(bus);
  g_object_unref(bus);
  return name;
}

bool logged(const base::ScopedLogCapture& capture, std::string_view needle) {
  for (const auto& line : capture.lines()) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(SingleInstance, ClaimsAtOnceOrWaitsForTheOldCopyToLetGo) {
  gtk::testing::privateSessionBus();
  enum class Other { None, LetsGo, Stays };
  const struct {
    const char* what;
    ClaimMode mode;
    Other other;  // another copy holding the name, and what it does
    std::chrono::milliseconds timeout;
    InstanceRole want;
    std::chrono::milliseconds atLeast;  // the claim waited this long
    std::chrono::milliseconds below;    // and returned before this
    bool owns;                          // the name is this copy's once it returns
  } rows[] = {
      {"a start, the name free", ClaimMode::Now, Other::None, 0ms, InstanceRole::Primary, 0ms, 1s,
       true},
      {"a start, another copy runs", ClaimMode::Now, Other::Stays, 3s, InstanceRole::Secondary, 0ms,
       1s, false},
      {"a relaunch, the name free", ClaimMode::HandOver, Other::None, 3s, InstanceRole::Primary,
       0ms, 1s, true},
      // The old copy lets go 400 ms in: inside the timeout.
      {"a relaunch, the old copy lets go in time", ClaimMode::HandOver, Other::LetsGo, 3s,
       InstanceRole::Primary, 400ms, 3s, true},
      // It holds on past the timeout: this copy runs all the same.
      {"a relaunch, the old copy holds on", ClaimMode::HandOver, Other::Stays, 500ms,
       InstanceRole::Primary, 500ms, 3s, false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    base::ScopedLogCapture capture;
    const std::string name = "org.fernhollow.Test" + std::to_string(++n);
    GDBusConnection* other = nullptr;
    if (row.other != Other::None) {
      other = connectAnotherCopy();
      ASSERT_NE(other, nullptr);
      ASSERT_EQ(busCall(other, "RequestName", g_variant_new("(su)", name.c_str(), 4u)), 1u)
          << "the other copy owns it";
    }
    std::optional<std::jthread> lettingGo;
    if (row.other == Other::LetsGo) {
      lettingGo.emplace([other, name] {
        std::this_thread::sleep_for(400ms);
        busCall(other, "ReleaseName", g_variant_new("(s)", name.c_str()));
      });
    }
    const auto started = std::chrono::steady_clock::now();
    auto instance = claimSingleInstance(name, row.mode, row.timeout);
    const auto took = std::chrono::steady_clock::now() - started;
    lettingGo.reset();
    EXPECT_EQ(instance->role(), row.want);
    EXPECT_GE(took, row.atLeast);
    EXPECT_LT(took, row.below);
    EXPECT_EQ(ownerOf(name) == ownName(), row.owns) << "owner " << ownerOf(name);
    EXPECT_EQ(logged(capture, "is still running after " + std::to_string(row.timeout.count()) +
                                  " ms; starting anyway"),
              row.mode == ClaimMode::HandOver && row.other == Other::Stays);
    if (row.mode == ClaimMode::HandOver && other != nullptr) {
      // Still queued for the name: it comes to this copy once the other has gone.
      g_dbus_connection_close_sync(other, nullptr, nullptr);
      const auto end = std::chrono::steady_clock::now() + 5s;
      while (ownerOf(name) != ownName() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
      EXPECT_EQ(ownerOf(name), ownName());
    }
    if (other != nullptr) g_object_unref(other);
  }
}

// The running copy hands each later start's request to its handler, on its
// own main context, once it has answered.
TEST(SingleInstance, TheRunningCopyHandsOnEachRequest) {
  gtk::testing::privateSessionBus();
  auto instance = claimSingleInstance("org.fernhollow.TestRequests", ClaimMode::Now, 0ms);
  ASSERT_EQ(instance->role(), InstanceRole::Primary);
  std::vector<InstanceRequest> got;
  instance->onRequest([&got](InstanceRequest request) { got.push_back(request); });
  GDBusConnection* later = connectAnotherCopy();
  ASSERT_NE(later, nullptr);
  const struct {
    const char* method;
    InstanceRequest want;
  } rows[] = {
      {"Show", InstanceRequest::Show},
      {"ShowPreferences", InstanceRequest::ShowPreferences},
      {"Quit", InstanceRequest::Quit},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method);
    got.clear();
    bool answered = false;
    g_dbus_connection_call(
        later, ownName().c_str(), "/org/fernhollow/Desktop", "org.fernhollow.Desktop", row.method,
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer done) {
          if (GVariant* reply =
                  g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)) {
            g_variant_unref(reply);
            *static_cast<bool*>(done) = true;
          }
        },
        &answered);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while ((!answered || got.empty()) && std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(got, std::vector<InstanceRequest>{row.want});
  }
  g_dbus_connection_close_sync(later, nullptr, nullptr);
  g_object_unref(later);
}

}  // namespace
}  // namespace desktop::shell
