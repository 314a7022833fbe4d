// The single-instance name over GDBus: the first copy exports
// org.fernhollow.Desktop (Show, ShowPreferences, Quit) and then asks the bus
// for the name, so the object is there the moment the name is; later
// starts call those methods. GIO only: nothing here needs a display.
#include <gio/gio.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "apps/desktop/shell/platform.h"
#include "pkg/base/log.h"

namespace desktop::shell {
namespace {

constexpr const char* kInstancePath = "/org/fernhollow/Desktop";
constexpr const char* kIface = "org.fernhollow.Desktop";
constexpr int kInstanceCallTimeoutMs = 5000;
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// RequestName's flags and answers (D-Bus specification).
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kInQueue = 2;
constexpr guint32 kAlreadyOwner = 4;

constexpr const char* kInstanceIntrospection = R"xml(<node>
  <interface name="org.fernhollow.Desktop">
    <method name="Show"/>
    <method name="ShowPreferences"/>
    <method name="Quit"/>
  </interface>
</node>)xml";

std::string takeMessage(GError* error) {
  g_dbus_error_strip_remote_error(error);
  std::string message = error->message;
  g_error_free(error);
  return message;
}

const char* methodOf(InstanceRequest request) {
  switch (request) {
    case InstanceRequest::Show:
      return "Show";
    case InstanceRequest::ShowPreferences:
      return "ShowPreferences";
    case InstanceRequest::Quit:
      return "Quit";
  }
  return "Show";
}

// The unique name that owns `name`; empty when nobody does or on error.
std::string ownerOf(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name.c_str()),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kInstanceCallTimeoutMs, nullptr,
                                                nullptr);
  if (reply == nullptr) return "";
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(reply);
  return out;
}

// The handler a registration calls; freed by GDBus when unregistered.
struct Requests {
  std::function<void(InstanceRequest)> handler;
};

void onMethodCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer data) {
  const auto* requests = static_cast<Requests*>(data);
  InstanceRequest request = InstanceRequest::Show;
  if (std::strcmp(method, "ShowPreferences") == 0) request = InstanceRequest::ShowPreferences;
  if (std::strcmp(method, "Quit") == 0) request = InstanceRequest::Quit;
  // Answered first: the asking start exits at once, and a quit may end
  // this copy.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (requests->handler) requests->handler(request);
}

class DbusSingleInstance final : public SingleInstance {
 public:
  // Takes `bus`'s reference.
  DbusSingleInstance(InstanceRole role, GDBusConnection* bus, guint registration, Requests* requests)
      : SingleInstance(role), bus_(bus), registration_(registration), requests_(requests) {}

  ~DbusSingleInstance() override {
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
    g_object_unref(bus_);
  }

 protected:
  void onRequestImpl(std::function<void(InstanceRequest)> handler) override {
    if (requests_ != nullptr) requests_->handler = std::move(handler);
  }

 private:
  GDBusConnection* bus_;
  guint registration_;
  Requests* requests_;  // owned by the registration
};

class AloneInstance final : public SingleInstance {
 public:
  AloneInstance() : SingleInstance(InstanceRole::Alone) {}

 protected:
  void onRequestImpl(std::function<void(InstanceRequest)>) override {}
};

GDBusInterfaceInfo* interfaceInfo() {
  static GDBusNodeInfo* const info = g_dbus_node_info_new_for_xml(kInstanceIntrospection, nullptr);
  return g_dbus_node_info_lookup_interface(info, kIface);
}

}  // namespace

std::unique_ptr<SingleInstance> claimSingleInstance(const std::string& busName, ClaimMode mode,
                                                    std::chrono::milliseconds handOverTimeout) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    base::logf("single instance: no session bus ({}); another copy may run beside this one", takeMessage(error));
    return std::make_unique<AloneInstance>();
  }
  // Exported before the name is ours, so a request never finds the name
  // without the object. Calls are served by the main loop of this thread.
  static const GDBusInterfaceVTable vtable = {&onMethodCall, nullptr, nullptr, {}};
  auto* requests = new Requests();
  const guint registration = g_dbus_connection_register_object(
      bus, kInstancePath, interfaceInfo(), &vtable, requests, [](gpointer data) { delete static_cast<Requests*>(data); }, &error);
  if (registration == 0) {
    delete requests;  // a failed registration keeps no data
    g_object_unref(bus);
    base::logf("single instance: could not export {} ({}); another copy may run beside this one", kInstancePath,
               takeMessage(error));
    return std::make_unique<AloneInstance>();
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", busName.c_str(), mode == ClaimMode::Now ? kDoNotQueue : 0u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kInstanceCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    g_dbus_connection_unregister_object(bus, registration);
    g_object_unref(bus);
    base::logf("single instance: could not claim {} ({}); another copy may run beside this one", busName,
               takeMessage(error));
    return std::make_unique<AloneInstance>();
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);

  if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
    return std::make_unique<DbusSingleInstance>(InstanceRole::Primary, bus, registration, requests);
  }
  if (answer == kInQueue) {
    // The copy that holds the name is ending; the bus hands the name over
    // when it has gone.
    const std::string self = g_dbus_connection_get_unique_name(bus);
    const auto deadline = std::chrono::steady_clock::now() + handOverTimeout;
    while (ownerOf(bus, busName) != self) {
      if (std::chrono::steady_clock::now() >= deadline) {
        base::logf("single instance: the copy that holds {} is still running after {} ms; starting anyway", busName,
                   handOverTimeout.count());
        break;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
    return std::make_unique<DbusSingleInstance>(InstanceRole::Primary, bus, registration, requests);
  }
  g_dbus_connection_unregister_object(bus, registration);
  return std::make_unique<DbusSingleInstance>(InstanceRole::Secondary, bus, 0, nullptr);
}

base::Error askRunningCopy(const std::string& busName, InstanceRequest request, bool waitUntilGone,
                           std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return base::newError("no session bus ({})", takeMessage(error));
  const std::string owner = ownerOf(bus, busName);
  if (owner.empty()) {
    g_object_unref(bus);
    return base::newError("not running");
  }
  // Called on the owner's unique name: a copy that started meanwhile is not
  // the one asked to quit, and is not waited for.
  GVariant* reply = g_dbus_connection_call_sync(bus, owner.c_str(), kInstancePath, kIface, methodOf(request), nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kInstanceCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    g_object_unref(bus);
    return base::newError("the running copy did not answer ({})", takeMessage(error));
  }
  g_variant_unref(reply);
  base::Error err;
  if (waitUntilGone) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ownerOf(bus, owner) == owner) {
      if (std::chrono::steady_clock::now() >= deadline) {
        err = base::newError("the running copy is still running after {} ms", timeout.count());
        break;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  g_object_unref(bus);
  return err;
}

}  // namespace desktop::shell
