// Test helper: a private message bus (dbus-daemon with the session
// configuration) exported as DBUS_SYSTEM_BUS_ADDRESS, and a peer on it that
// takes logind's and NetworkManager's names and emits their signals.
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/base/testing/scoped_env.h"

namespace desktop::wakeup::testing {

// Create it before the code under test looks up the system bus, as the constructor sets the
// address in the environment. Check ok() next, then own() the names that listeners filter on, and
// only then emit signals.
class FakeSystemBus {
 public:
  // Each failing step leaves peer_ null, so ok() reports the outcome of the whole start.
  FakeSystemBus() {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    // In the child, standard output becomes the pipe, where the daemon prints its address. If it
    // cannot be executed, _exit ends the child without running the test program's exit handlers.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end is closed by now, so a child that dies gives end of file here instead
    // of a read that never returns.
    FILE* in = ::fdopen(out[0], "r");
    char line[512] = {};
    // Waiting for this line also waits for the daemon to come up.
    if (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) address_ = line;
    if (in != nullptr) std::fclose(in);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    env_.emplace("DBUS_SYSTEM_BUS_ADDRESS", address_);
    GError* error = nullptr;
    // The message bus flag makes GIO register with the daemon, without which the peer could
    // neither own names nor have its signals routed.
    peer_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    if (peer_ != nullptr) g_dbus_connection_set_exit_on_close(peer_, FALSE);
  }
  ~FakeSystemBus() {
    if (peer_ != nullptr) {
      g_dbus_connection_close_sync(peer_, nullptr, nullptr);
      g_object_unref(peer_);
    }
    // Waiting after the signal reaps the child, so no zombie is left between tests.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  FakeSystemBus(const FakeSystemBus&) = delete;
  FakeSystemBus& operator=(const FakeSystemBus&) = delete;

  bool ok() const { return peer_ != nullptr; }
  const std::string& address() const { return address_; }

  // Takes a well-known name for the peer (logind's, NetworkManager's).
  bool own(const char* name) {
    GError* error = nullptr;
    // Waits up to 5000 ms for the daemon's answer, so the name is already held when this returns
    // true.
    GVariant* reply = g_dbus_connection_call_sync(peer_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_clear_error(&error);
    if (reply == nullptr) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // primary owner
  }

  // logind's PrepareForSleep(sleeping).
  void prepareForSleep(bool sleeping) {
    emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
         g_variant_new("(b)", sleeping ? TRUE : FALSE));
  }

  // NetworkManager's PropertiesChanged with one changed property (an
  // unsigned value) of `interface`.
  void propertiesChanged(const char* interface, const char* property, guint32 value = 4) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", property, g_variant_new_uint32(value));
    // The new variants are floating and are taken over by the call they are passed to, so nothing
    // is released here.
    emit("/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Properties", "PropertiesChanged",
         g_variant_new("(s@a{sv}@as)", interface, g_variant_builder_end(&changed), g_variant_new_strv(nullptr, 0)));
  }

 private:
  // A null destination broadcasts the signal. The flush sends it out before returning, but the
  // receiver handles it later on its own thread, so tests have to wait for the effect.
  void emit(const char* path, const char* interface, const char* name, GVariant* parameters) {
    g_dbus_connection_emit_signal(peer_, nullptr, path, interface, name, parameters, nullptr);
    g_dbus_connection_flush_sync(peer_, nullptr, nullptr);
  }

  pid_t pid_ = -1;
  std::string address_;
  std::optional<base::testing::ScopedEnv> env_;
  GDBusConnection* peer_ = nullptr;
};

}  // namespace desktop::wakeup::testing
