#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/desktop/internal/wakeup/monitor.h"
#include "apps/desktop/internal/wakeup/monitor_windows.h"
#include "pkg/base/log.h"

namespace desktop::wakeup {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The reasons a monitor woke for, in order, with when they came.
class Wakes {
 public:
  Monitor::WakeFunc func() {
    return [this](const std::string& why) {
      std::lock_guard lock(mu_);
      whys_.push_back(why);
      at_.push_back(Clock::now());
      changed_.notify_all();
    };
  }
  // Waits (at most ten seconds) until `count` wake-ups came; gives them all.
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, 10s, [&] { return whys_.size() >= count; });
    return whys_;
  }
  Clock::time_point at(std::size_t i) {
    std::lock_guard lock(mu_);
    return at_.at(i);
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> whys_;
  std::vector<Clock::time_point> at_;
};

// Stands in for NotifyIpInterfaceChange: keeps the callback, so the test can
// call it from a thread of its own as Windows' thread pool would.
struct FakeInterfaceChanges {
  static inline std::mutex mu;
  static inline PIPINTERFACE_CHANGE_CALLBACK callback = nullptr;
  static inline void* context = nullptr;
  static inline DWORD answer = NO_ERROR;
  static inline int subscribed = 0;
  static inline std::vector<HANDLE> cancelled;
  static inline int token = 0;

  static NETIO_STATUS WINAPI subscribe(ADDRESS_FAMILY, PIPINTERFACE_CHANGE_CALLBACK cb, PVOID ctx, BOOLEAN initial,
                                HANDLE* handle) {
    std::lock_guard lock(mu);
    ++subscribed;
    EXPECT_FALSE(initial) << "an initial notification would wake at once";
    if (answer != NO_ERROR) return static_cast<NETIO_STATUS>(answer);
    callback = cb;
    context = ctx;
    *handle = &token;
    return NO_ERROR;
  }
  static NETIO_STATUS WINAPI cancel(HANDLE handle) {
    std::lock_guard lock(mu);
    cancelled.push_back(handle);
    callback = nullptr;  // Windows calls back no more
    return NO_ERROR;
  }
  // A change, from another thread; false when nothing is subscribed.
  static bool change(MIB_NOTIFICATION_TYPE type) {
    PIPINTERFACE_CHANGE_CALLBACK cb;
    void* ctx;
    {
      std::lock_guard lock(mu);
      cb = callback;
      ctx = context;
    }
    if (cb == nullptr) return false;
    std::thread pool([&] { cb(ctx, nullptr, type); });
    pool.join();
    return true;
  }
};

class WindowsMonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(FakeInterfaceChanges::mu);
    FakeInterfaceChanges::callback = nullptr;
    FakeInterfaceChanges::answer = NO_ERROR;
    FakeInterfaceChanges::subscribed = 0;
    FakeInterfaceChanges::cancelled.clear();
    before_ = windows::useInterfaceChanges({&FakeInterfaceChanges::subscribe, &FakeInterfaceChanges::cancel});
  }
  void TearDown() override { windows::useInterfaceChanges(before_); }

  static void waitUntilListening(const Monitor& monitor) {
    for (int i = 0; i < 500 && !monitor.Listening(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(monitor.Listening());
  }
  static HWND monitorWindow() { return FindWindowW(windows::kWindowClass, nullptr); }
  // Sent to every top-level window, as Windows does on a resume.
  static void broadcastPower(WPARAM event) {
    DWORD_PTR unused = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_POWERBROADCAST, event, 0, SMTO_ABORTIFHUNG, 5000, &unused);
  }

 private:
  windows::InterfaceChanges before_;
};

TEST_F(WindowsMonitorTest, AResumeWakesOnceAfterTheSettleOtherPowerEventsDoNot) {
  Wakes wakes;
  Monitor monitor(wakes.func(), 300ms);
  monitor.Start();
  waitUntilListening(monitor);
  // Events that must not wake come first, so a wrong wake shows in the order.
  for (WPARAM event : {WPARAM{PBT_APMSUSPEND}, WPARAM{PBT_APMPOWERSTATUSCHANGE}, WPARAM{PBT_APMRESUMESUSPEND},
                       WPARAM{PBT_POWERSETTINGCHANGE}}) {
    broadcastPower(event);
  }
  std::this_thread::sleep_for(400ms);
  const auto sent = Clock::now();
  broadcastPower(PBT_APMRESUMEAUTOMATIC);
  EXPECT_EQ(wakes.waitFor(1), std::vector<std::string>{"system resumed"});
  EXPECT_GE(wakes.at(0) - sent, 280ms) << "woke before the settle";
  // The settle passes twice more without a second wake.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(wakes.waitFor(1), std::vector<std::string>{"system resumed"});
}

TEST_F(WindowsMonitorTest, EventsCloseTogetherMakeOneWakeNamedForTheResume) {
  Wakes wakes;
  Monitor monitor(wakes.func(), 300ms);
  monitor.Start();
  waitUntilListening(monitor);
  ASSERT_TRUE(FakeInterfaceChanges::change(MibParameterNotification));
  PostMessageW(monitorWindow(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  ASSERT_TRUE(FakeInterfaceChanges::change(MibAddInstance));
  EXPECT_EQ(wakes.waitFor(1), std::vector<std::string>{"system resumed"});
  std::this_thread::sleep_for(700ms);
  ASSERT_EQ(wakes.waitFor(1).size(), 1u);

  // A burst of network changes alone: one wake, for the network.
  for (MIB_NOTIFICATION_TYPE type : {MibDeleteInstance, MibAddInstance, MibParameterNotification}) {
    ASSERT_TRUE(FakeInterfaceChanges::change(type));
    std::this_thread::sleep_for(50ms);
  }
  const std::vector<std::string> want = {"system resumed", "network changed"};
  EXPECT_EQ(wakes.waitFor(2), want);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(wakes.waitFor(2), want);

  // Changes that keep coming within the settle push the wake back: one,
  // the settle after the last of them, however long they last together.
  Clock::time_point last;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(FakeInterfaceChanges::change(MibParameterNotification));
    last = Clock::now();
    if (i < 4) std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(wakes.waitFor(3).size(), 3u);
  EXPECT_GE(wakes.at(2) - last, 280ms) << "woke before the changes settled";
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(wakes.waitFor(3).size(), 3u);
}

TEST_F(WindowsMonitorTest, InterfaceChangesWakeTheInitialReportDoesNot) {
  Wakes wakes;
  Monitor monitor(wakes.func(), 0ms);
  monitor.Start();
  waitUntilListening(monitor);
  ASSERT_EQ(FakeInterfaceChanges::subscribed, 1);
  ASSERT_TRUE(FakeInterfaceChanges::change(MibInitialNotification));
  ASSERT_TRUE(FakeInterfaceChanges::change(MibParameterNotification));
  PostMessageW(monitorWindow(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  const std::vector<std::string> want = {"network changed", "system resumed"};
  EXPECT_EQ(wakes.waitFor(2), want);
}

TEST_F(WindowsMonitorTest, StopJoinsCancelsTheSubscriptionAndNothingComesAfter) {
  Wakes wakes;
  Monitor monitor(wakes.func(), 0ms);
  monitor.Start();
  monitor.Start();
  waitUntilListening(monitor);
  ASSERT_NE(monitorWindow(), nullptr);
  monitor.Stop();
  EXPECT_FALSE(monitor.Listening());
  // Joined: the thread has let go of its window and its subscription.
  EXPECT_EQ(monitorWindow(), nullptr);
  {
    std::lock_guard lock(FakeInterfaceChanges::mu);
    ASSERT_EQ(FakeInterfaceChanges::cancelled.size(), 1u);
    EXPECT_EQ(FakeInterfaceChanges::cancelled[0], &FakeInterfaceChanges::token);
    EXPECT_EQ(FakeInterfaceChanges::subscribed, 1);
  }
  EXPECT_FALSE(FakeInterfaceChanges::change(MibParameterNotification));
  broadcastPower(PBT_APMRESUMEAUTOMATIC);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(wakes.waitFor(0).empty());
  monitor.Stop();
}

TEST_F(WindowsMonitorTest, AStopThatComesAtOnceStillJoins) {
  for (int i = 0; i < 20; ++i) {
    Monitor monitor([](const std::string&) {}, 10ms);
    monitor.Start();
    monitor.Stop();  // before, while or after the window is made
    EXPECT_FALSE(monitor.Listening());
  }
  EXPECT_EQ(monitorWindow(), nullptr);
}

TEST_F(WindowsMonitorTest, StopBeforeStartAndDestructionWhileListening) {
  {
    Monitor never([](const std::string&) {});
    never.Stop();
    never.Start();  // stopped for good
    EXPECT_FALSE(never.Listening());
    EXPECT_EQ(monitorWindow(), nullptr);
  }
  {
    Monitor listening([](const std::string&) {});
    listening.Start();
    waitUntilListening(listening);
  }
  EXPECT_EQ(monitorWindow(), nullptr);
}

TEST_F(WindowsMonitorTest, WithoutNetworkNotificationsOneLogLineAndResumesStillWake) {
  FakeInterfaceChanges::answer = ERROR_NOT_SUPPORTED;
  base::ScopedLogCapture log;
  Wakes wakes;
  Monitor monitor(wakes.func(), 0ms);
  monitor.Start();
  waitUntilListening(monitor);
  PostMessageW(monitorWindow(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  EXPECT_EQ(wakes.waitFor(1), std::vector<std::string>{"system resumed"});
  monitor.Stop();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("wakeup: network changes go unnoticed (Windows error 50)"), std::string::npos)
      << log.lines()[0];
  EXPECT_TRUE(FakeInterfaceChanges::cancelled.empty()) << "cancelled a subscription it never had";
}

// Windows' own notification call (Wine's answers and never calls back).
TEST(WindowsMonitor, TheSystemsInterfaceNotificationsStartAndStop) {
  base::ScopedLogCapture log;
  Monitor monitor([](const std::string&) {});
  monitor.Start();
  for (int i = 0; i < 500 && !monitor.Listening(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(monitor.Listening());
  monitor.Stop();
  EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
}

}  // namespace
}  // namespace desktop::wakeup
