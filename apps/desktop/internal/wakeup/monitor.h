// Watches for the moments when pooled connections are likely dead and fresh
// data is wanted: the system resumed, or the network changed. On Linux from
// the system bus: logind's PrepareForSleep(false) and NetworkManager's
// changes of Connectivity or PrimaryConnection, on a GLib main context of its
// own; without a system bus it does nothing (one log line), without logind or
// NetworkManager no signal comes. On Windows: WM_POWERBROADCAST's
// PBT_APMRESUMEAUTOMATIC to a hidden window and NotifyIpInterfaceChange. Runs
// on its own thread either way, so nothing it does waits on the UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace desktop::wakeup {

class Monitor {
 public:
  // Why the monitor fired: "system resumed" or "network changed".
  using WakeFunc = std::function<void(const std::string& why)>;

  static constexpr std::chrono::milliseconds kSettle{1000};

  // Events closer together than `settle` make one call of onWake, `settle`
  // after the last of them (a resume brings several network changes);
  // zero calls onWake for each event at once.
  explicit Monitor(WakeFunc onWake, std::chrono::milliseconds settle = kSettle);
  // Stops.
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Starts listening on the monitor's thread (on Linux it connects to the
  // system bus, DBUS_SYSTEM_BUS_ADDRESS when set); returns at once. onWake
  // runs on that thread. A second call does nothing.
  void Start();
  // Stops listening and joins the thread; a pending settle is dropped. Any
  // thread but the monitor's; a second call does nothing.
  void Stop();

  // True once Start's connection to the bus is up and the signals are
  // subscribed, or on Windows its window is made (tests wait for it before
  // they emit).
  bool Listening() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace desktop::wakeup
