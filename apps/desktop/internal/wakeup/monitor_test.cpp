/*
 * Drives a Monitor with signals emitted on a private bus and checks which of them wake it, in what
 * order and how often. The monitor's thread appends the reasons to a Wakes, and the test thread
 * waits there for the count it expects. A test that emits must first see Listening() turn true,
 * since a signal sent before the subscription reaches nobody.
 */
#include "apps/desktop/internal/wakeup/monitor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/desktop/internal/wakeup/fake_system_bus.h"
#include "pkg/base/log.h"

namespace desktop::wakeup {
namespace {

using namespace std::chrono_literals;
using testing::FakeSystemBus;

// The reasons a monitor woke for, in order.
class Wakes {
 public:
  // The callback holds `this`, so a Wakes is declared before its Monitor: locals go in reverse
  // order, and the monitor's thread is joined before the list is gone.
  Monitor::WakeFunc func() {
    return [this](const std::string& why) {
      std::lock_guard lock(mu_);
      whys_.push_back(why);
      changed_.notify_all();
    };
  }
  // Waits (at most ten seconds) until `count` wake-ups came; gives them all.
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock lock(mu_);
    // A timeout is not reported here: the caller gets the shorter list, and its comparison fails
    // showing the reasons that did come.
    changed_.wait_for(lock, 10s, [&] { return whys_.size() >= count; });
    return whys_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> whys_;
};

void waitUntilListening(const Monitor& monitor) {
  for (int i = 0; i < 500 && !monitor.Listening(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(monitor.Listening());
}

TEST(MonitorTest, ResumeAndConnectivityChangesWakeOtherSignalsDoNot) {
  FakeSystemBus bus;
  ASSERT_TRUE(bus.ok()) << "no private bus at " << bus.address();
  ASSERT_TRUE(bus.own("org.freedesktop.login1"));
  ASSERT_TRUE(bus.own("org.freedesktop.NetworkManager"));
  Wakes wakes;
  // Without a settle time each waking event gives its own entry, so the list can be compared one
  // by one.
  Monitor monitor(wakes.func(), 0ms);
  monitor.Start();
  waitUntilListening(monitor);

  // Signals that must not wake come before each one that must, so a wrong
  // wake shows up in the order of the list.
  bus.prepareForSleep(true);
  bus.prepareForSleep(false);
  bus.propertiesChanged("org.freedesktop.NetworkManager", "WirelessEnabled");
  bus.propertiesChanged("org.freedesktop.NetworkManager.Device", "Connectivity");
  bus.propertiesChanged("org.freedesktop.NetworkManager", "Connectivity");
  bus.propertiesChanged("org.freedesktop.NetworkManager", "Metered");
  bus.propertiesChanged("org.freedesktop.NetworkManager", "PrimaryConnection");
  const std::vector<std::string> want = {"system resumed", "network changed", "network changed"};
  EXPECT_EQ(wakes.waitFor(want.size()), want);

  monitor.Stop();
  EXPECT_FALSE(monitor.Listening());
  // Nothing arrives once stopped.
  bus.prepareForSleep(false);
  std::this_thread::sleep_for(100ms);
  // Zero is met at once, so this reads the list as it stands; a fourth reason would show here.
  EXPECT_EQ(wakes.waitFor(0), want);
}

TEST(MonitorTest, EventsCloseTogetherMakeOneWakeNamedForTheResume) {
  FakeSystemBus bus;
  ASSERT_TRUE(bus.ok());
  ASSERT_TRUE(bus.own("org.freedesktop.login1"));
  ASSERT_TRUE(bus.own("org.freedesktop.NetworkManager"));
  Wakes wakes;
  Monitor monitor(wakes.func(), 300ms);
  monitor.Start();
  waitUntilListening(monitor);
  // The resume comes between two network changes, so a monitor that kept the first or the last
  // event's name would fail.
  bus.propertiesChanged("org.freedesktop.NetworkManager", "Connectivity", 1);
  bus.prepareForSleep(false);
  bus.propertiesChanged("org.freedesktop.NetworkManager", "Connectivity", 4);
  EXPECT_EQ(wakes.waitFor(1), std::vector<std::string>{"system resumed"});
  // The settle time passes twice more without a second wake.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(wakes.waitFor(1), std::vector<std::string>{"system resumed"});
}

TEST(MonitorTest, WithoutASystemBusOneLogLineAndStopStillWorks) {
  base::testing::ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/fernhollow-test-bus");
  base::ScopedLogCapture log;
  Wakes wakes;
  Monitor monitor(wakes.func());
  monitor.Start();
  monitor.Start();
  // The connection is tried on the monitor's thread, so its log line may come some time after
  // Start returns.
  for (int i = 0; i < 500 && log.lines().empty(); ++i) std::this_thread::sleep_for(10ms);
  monitor.Stop();
  monitor.Stop();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("wakeup: no system bus (")) << log.lines()[0];
  EXPECT_FALSE(monitor.Listening());
}

TEST(MonitorTest, StopBeforeStartAndDestructionWhileListening) {
  {
    Monitor never([](const std::string&) {});
    never.Stop();
    never.Start();  // stopped for good
    EXPECT_FALSE(never.Listening());
  }
  FakeSystemBus bus;
  ASSERT_TRUE(bus.ok());
  // Declared after the bus, so its destructor stops the thread while the bus is still there.
  Monitor listening([](const std::string&) {});
  listening.Start();
  waitUntilListening(listening);
}

}  // namespace
}  // namespace desktop::wakeup
