// For tests that need a session bus: one of the test program's own, and a
// tray host on it.
#pragma once

#include <gio/gio.h>

#include <cstdlib>

namespace desktop::shell::gtk::testing {

// Starts a dbus-daemon of this test program's own on first use and points
// DBUS_SESSION_BUS_ADDRESS at it; it is stopped when the program exits.
// Returns its address.
inline const char* privateSessionBus() {
  static GTestDBus* bus = nullptr;
  if (bus == nullptr) {
    bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    // Not g_test_dbus_down: that waits for the bus singleton, which the
    // code under test keeps.
    std::atexit([] { g_test_dbus_stop(bus); });
  }
  return g_test_dbus_get_bus_address(bus);
}

// Calls a method of the bus itself on `connection`; its one unsigned answer,
// 0 on error.
inline guint32 busCall(GDBusConnection* connection, const char* method, GVariant* args) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return 0;
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  return answer;
}

// A StatusNotifierWatcher on the private bus that takes every tray entry, as
// a panel's tray host does; served by this thread's main context.
class FakeTrayHost {
 public:
  FakeTrayHost() {
    privateSessionBus();
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static GDBusNodeInfo* const info = g_dbus_node_info_new_for_xml(
        R"(<node><interface name="org.kde.StatusNotifierWatcher"><method name="RegisterStatusNotifierItem">)"
        R"(<arg type="s" direction="in"/></method></interface></node>)",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
           GDBusMethodInvocation* invocation,
           gpointer) { g_dbus_method_invocation_return_value(invocation, nullptr); },
        nullptr,
        nullptr,
        {}};
    registration_ = g_dbus_connection_register_object(
        bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                          nullptr);
  }
  ~FakeTrayHost() {
    g_bus_unown_name(owner_);
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
    g_object_unref(bus_);
  }
  FakeTrayHost(const FakeTrayHost&) = delete;
  FakeTrayHost& operator=(const FakeTrayHost&) = delete;

 private:
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
};

}  // namespace desktop::shell::gtk::testing
