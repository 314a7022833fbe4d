/*
 * Turns two D-Bus signals into calls of onWake on a thread that iterates its own GLib main
 * context. Start makes the context and launches run, which connects, subscribes and loops until
 * Stop sets the atomic flag. The signal handlers filter what arrives and hand a reason to event,
 * which fires at once or restarts a timer that fires later. Handlers, timer and onWake share that
 * one loop, so the pending reason and the timer need no lock.
 */
#include "apps/desktop/internal/wakeup/monitor.h"

#include <gio/gio.h>

#include <atomic>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "pkg/base/log.h"

namespace desktop::wakeup {
namespace {

constexpr const char* kResumed = "system resumed";
constexpr const char* kNetworkChanged = "network changed";

}  // namespace

// Everything but the flags is touched only on the monitor's thread once it
// runs; Start and Stop hand over under mu.
struct Monitor::State {
  WakeFunc onWake;
  std::chrono::milliseconds settle;

  // Stop holds this through the join, so run and the handlers must not take it.
  std::mutex mu;
  bool started = false;
  bool stopped = false;
  std::thread thread;
  // Unlike `stopped`, read by the monitor's thread without mu.
  std::atomic<bool> stopping = false;
  std::atomic<bool> listening = false;
  GMainContext* context = nullptr;
  GCancellable* cancellable = nullptr;

  GDBusConnection* bus = nullptr;
  guint sleepSubscription = 0;
  guint networkSubscription = 0;
  // Our own reference beside the context's; null while no settle is pending.
  GSource* settleTimer = nullptr;
  std::string pendingWhy;

  void run();
  bool connect();
  void event(const char* why);
  void fire();
  void dropSettleTimer();

  static void onPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer self);
  static void onPropertiesChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer self);
  static gboolean onSettled(gpointer self);
};

void Monitor::State::run() {
  // GDBus delivers a subscription's signals to the context that was the thread's default when it
  // was made, so this must precede connect.
  g_main_context_push_thread_default(context);
  if (connect()) {
    listening = true;
    // Stop sets `stopping` and then wakes the context, so no wake-up is lost
    // between the check and the blocking iteration.
    while (!stopping) g_main_context_iteration(context, TRUE);
    listening = false;
    dropSettleTimer();
    g_dbus_connection_signal_unsubscribe(bus, sleepSubscription);
    g_dbus_connection_signal_unsubscribe(bus, networkSubscription);
    // No cancellable here: Stop cancels ours, and a cancelled one could make the close fail.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    bus = nullptr;
    // Let the unsubscriptions' clean-ups run before the context goes.
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
  g_main_context_pop_thread_default(context);
}

bool Monitor::State::connect() {
  GError* error = nullptr;
  // This call and the connection below may block; the cancellable lets Stop end them early, so its
  // join need not wait them out.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancellable, &error);
  if (address != nullptr) {
    // A connection of our own, not the process's shared one: its signals
    // come to this thread's context, and closing it touches nobody else.
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, &error);
    g_free(address);
  }
  if (bus == nullptr) {
    // Stop sets `stopping` before it cancels, so a failure it caused is not logged.
    if (!stopping) {
      base::logf("wakeup: no system bus ({}); resume and network changes go unnoticed",
                 error != nullptr ? error->message : "unknown error");
    }
    g_clear_error(&error);
    return false;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  sleepSubscription = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &State::onPrepareForSleep, this, nullptr);
  networkSubscription = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.NetworkManager", "org.freedesktop.DBus.Properties", "PropertiesChanged",
      "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager", G_DBUS_SIGNAL_FLAGS_NONE,
      &State::onPropertiesChanged, this, nullptr);
  return true;
}

void Monitor::State::onPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                       GVariant* parameters, gpointer self) {
  // g_variant_get needs a matching type, so a signal of another shape is dropped first.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean goingToSleep = TRUE;
  g_variant_get(parameters, "(b)", &goingToSleep);
  if (!goingToSleep) static_cast<State*>(self)->event(kResumed);
}

void Monitor::State::onPropertiesChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                         GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  const gchar* interface = nullptr;
  GVariant* changed = nullptr;
  GVariant* invalidated = nullptr;
  // "&s" borrows the string from parameters, while each "@" gives a reference that is released
  // below.
  g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, &invalidated);
  bool relevant = false;
  if (g_strcmp0(interface, "org.freedesktop.NetworkManager") == 0) {
    // A property counts whether it comes with its new value or only by name in the invalidated
    // list. A signal that names both still makes one event.
    for (const char* name : {"Connectivity", "PrimaryConnection"}) {
      GVariant* value = g_variant_lookup_value(changed, name, nullptr);
      if (value != nullptr) {
        relevant = true;
        g_variant_unref(value);
      }
      gsize count = 0;
      const gchar** names = g_variant_get_strv(invalidated, &count);
      for (gsize i = 0; i < count; ++i) relevant = relevant || g_strcmp0(names[i], name) == 0;
      // Only the array is ours; the strings belong to `invalidated`.
      g_free(names);
    }
  }
  g_variant_unref(changed);
  g_variant_unref(invalidated);
  if (relevant) static_cast<State*>(self)->event(kNetworkChanged);
}

// With a settle of 1000 ms, a network change at 0, a resume at 400 and a network change at 900
// make one call, "system resumed", at about 1900.
void Monitor::State::event(const char* why) {
  // A resume explains the network changes around it.
  if (pendingWhy.empty() || std::string_view(why) == kResumed) pendingWhy = why;
  if (settle <= std::chrono::milliseconds::zero()) {
    fire();
    return;
  }
  // The old timer would otherwise stay attached and fire too early.
  dropSettleTimer();
  settleTimer = g_timeout_source_new(static_cast<guint>(settle.count()));
  g_source_set_callback(settleTimer, &State::onSettled, this, nullptr);
  g_source_attach(settleTimer, context);
}

gboolean Monitor::State::onSettled(gpointer self) {
  auto* state = static_cast<State*>(self);
  g_source_unref(state->settleTimer);
  // Cleared before onWake runs, so the finished timer is not dropped a second time.
  state->settleTimer = nullptr;
  state->fire();
  return G_SOURCE_REMOVE;
}

void Monitor::State::fire() {
  // Emptied before the call, so the next event starts a new group with its own reason.
  const std::string why = std::exchange(pendingWhy, std::string());
  if (onWake && !stopping) onWake(why);
}

void Monitor::State::dropSettleTimer() {
  if (settleTimer == nullptr) return;
  g_source_destroy(settleTimer);
  g_source_unref(settleTimer);
  settleTimer = nullptr;
}

Monitor::Monitor(WakeFunc onWake, std::chrono::milliseconds settle) : state_(std::make_unique<State>()) {
  state_->onWake = std::move(onWake);
  state_->settle = settle;
}

Monitor::~Monitor() { Stop(); }

void Monitor::Start() {
  std::lock_guard lock(state_->mu);
  if (state_->started || state_->stopped) return;
  state_->started = true;
  state_->context = g_main_context_new();
  state_->cancellable = g_cancellable_new();
  // The thread borrows the raw State; the destructor's Stop joins it before state_ is freed.
  state_->thread = std::thread([state = state_.get()] { state->run(); });
}

void Monitor::Stop() {
  std::lock_guard lock(state_->mu);
  if (state_->stopped) return;
  state_->stopped = true;
  // Never started means nothing to release, but `stopped` stays set and later Starts do nothing.
  if (!state_->started) return;
  state_->stopping = true;
  g_cancellable_cancel(state_->cancellable);
  // Ends a blocking iteration, which would not notice the flag by itself.
  g_main_context_wakeup(state_->context);
  state_->thread.join();
  // Released only after the join, as run uses both until it returns.
  g_object_unref(state_->cancellable);
  g_main_context_unref(state_->context);
}

bool Monitor::Listening() const { return state_->listening; }

}  // namespace desktop::wakeup
