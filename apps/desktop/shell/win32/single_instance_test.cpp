/*
 * Tests claiming a name and handing over requests with real mutexes, windows and processes. In
 * some tests this process plays the running copy, in others a probe process does. A claimed window
 * belongs to the thread that made it, so a copy played here answers only while that thread serves
 * messages: waitServing does so during waits, and pumpMessages delivers the posted request before
 * a test checks what arrived. Tests that claim or ask take a fresh name, so their mutexes and
 * windows do not collide.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "apps/desktop/shell/platform.h"
#include "apps/desktop/shell/win32/instance_channel.h"
#include "pkg/base/log.h"
#include "pkg/base/utf16.h"

namespace desktop::shell::win32 {
namespace {

using std::chrono::milliseconds;

// A name no other test (or earlier run) uses.
std::string uniqueName() {
  // The process id separates runs and the counter separates calls within a run: process 4242 gets
  // names ending in .4242.1, then .4242.2.
  static std::atomic<int> counter{0};
  return "org.fernhollow.Test." + std::to_string(GetCurrentProcessId()) + "." +
         std::to_string(++counter);
}

// Empties the queue without blocking. The running copy's window answers WM_COPYDATA first and
// posts the request to itself, so the handler runs only once this dispatches that message.
void pumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// Waits for a handle while serving this thread's messages (the running copy
// the test plays answers from them); true when it was signalled.
bool waitServing(HANDLE handle, milliseconds limit) {
  // Fixed once, so serving messages in the loop does not extend the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // QS_ALLINPUT also wakes for messages sent from other processes, which a probe's request is.
    // With one handle, WAIT_OBJECT_0 means the handle and the next value means input; a timeout or
    // failure is neither and gives false.
    const DWORD r =
        MsgWaitForMultipleObjects(1, &handle, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) return true;
    if (r != WAIT_OBJECT_0 + 1) return false;
    // The queue must be emptied before waiting again, because the wait wakes for new input and not
    // for messages it has already reported.
    pumpMessages();
  }
}

// instance_probe (testing/instance_probe.cpp), started beside this test with
// its output in a pipe.
class Probe {
 public:
  explicit Probe(const std::string& args) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring exe(self, n);
    // Keeps the directory with its separator, so C:\out\tests.exe leads to
    // C:\out\instance_probe.exe.
    exe = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"instance_probe.exe";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    // Asks for 65536 bytes because the tests read the output only after the probe ends; a probe
    // that filled the pipe would block on its write and never exit.
    if (!CreatePipe(&read_, &write, &inherit, 1 << 16)) return;
    // The security attributes make both pipe ends inheritable; the probe needs just the write end.
    SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write;
    si.hStdError = write;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // CreateProcessW may write into the command line, so it needs a mutable string. The quotes
    // keep a path with spaces together as the first argument.
    std::wstring commandLine = L"\"" + exe + L"\" " + base::widen(args);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &si, &pi)) {
      CloseHandle(pi.hThread);
      process_ = pi.hProcess;
    }
    // The probe has its own copy of the write end. If this one stayed open, the read loop in
    // output() would never see the end of the pipe.
    CloseHandle(write);
  }
  ~Probe() {
    if (process_ != nullptr) {
      // Stops a probe that a failed test left running, so that it does not go on holding its name.
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
      CloseHandle(process_);
    }
    if (read_ != nullptr) CloseHandle(read_);
  }
  bool started() const { return process_ != nullptr; }
  HANDLE process() const { return process_; }
  // Waits (serving messages) for the probe to end; its exit status, or -1.
  int wait(milliseconds limit = milliseconds(20000)) {
    // Running out of time leaves the probe running; the destructor ends it.
    if (!waitServing(process_, limit)) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
  }
  // Everything the probe printed (after it ended).
  std::string output() {
    std::string out;
    char buffer[512];
    DWORD got = 0;
    // Once the writer is gone and the pipe is drained, ReadFile fails and ends the loop. Reading
    // consumes the data, so a second call returns an empty string.
    while (ReadFile(read_, buffer, sizeof buffer, &got, nullptr) && got > 0)
      out.append(buffer, got);
    return out;
  }

 private:
  HANDLE process_ = nullptr;
  HANDLE read_ = nullptr;
};

// Waits until a copy serving `name` has made its window.
bool waitForRunningCopy(const std::string& name) {
  // Looks for the window and not the mutex, because a claim takes the mutex first and can be asked
  // only once its window exists.
  const std::wstring cls = instanceWindowClass(name);
  // 400 tries 25 ms apart give the copy about 10 seconds.
  for (int i = 0; i < 400; ++i) {
    if (FindWindowExW(HWND_MESSAGE, nullptr, cls.c_str(), nullptr) != nullptr) return true;
    Sleep(25);
  }
  return false;
}

const char* nameOf(InstanceRequest r) {
  return r == InstanceRequest::Show              ? "Show"
         : r == InstanceRequest::ShowPreferences ? "ShowPreferences"
                                                 : "Quit";
}

struct HandOverCase {
  const char* name;
  // Appended directly to the name, so a value that is not empty starts with a space.
  std::string probeArgs;  // after "<mode> <name>"
  const char* mode;
  InstanceRequest expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class SecondStartTest : public testing::TestWithParam<HandOverCase> {};

// This test process is the running copy; a second process hands its request
// over and exits 0.
TEST_P(SecondStartTest, HandsItsRequestToTheRunningCopyAndExitsZero) {
  const HandOverCase& c = GetParam();
  const std::string name = uniqueName();
  auto instance = claimSingleInstance(name, ClaimMode::Now, milliseconds(0));
  ASSERT_EQ(instance->role(), InstanceRole::Primary);
  std::vector<InstanceRequest> received;
  instance->onRequest([&](InstanceRequest r) { received.push_back(r); });

  Probe probe(std::string(c.mode) + " " + name + c.probeArgs);
  ASSERT_TRUE(probe.started());
  // The probe's send blocks until this thread runs the window procedure, so a plain wait on the
  // process would stall both sides.
  EXPECT_EQ(probe.wait(), 0) << probe.output();
  // The probe may exit as soon as it has its answer, with the request still in this thread's
  // queue.
  pumpMessages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], c.expected) << nameOf(received[0]);
}

// The SecondStart case passes no request: its probe claims, finds itself secondary and sends Show
// of its own accord. The other cases ask directly.
INSTANTIATE_TEST_SUITE_P(
    Requests, SecondStartTest,
    testing::Values(HandOverCase{"SecondStart", "", "claim", InstanceRequest::Show},
                    HandOverCase{"Show", " show", "ask", InstanceRequest::Show},
                    HandOverCase{"Preferences", " preferences", "ask",
                                 InstanceRequest::ShowPreferences},
                    HandOverCase{"Quit", " quit", "ask", InstanceRequest::Quit}),
    [](const testing::TestParamInfo<HandOverCase>& info) { return info.param.name; });

TEST(SingleInstance, QuitEndsTheRunningCopyAndWaitsForIt) {
  const std::string name = uniqueName();
  Probe running("claim " + name);
  ASSERT_TRUE(running.started());
  ASSERT_TRUE(waitForRunningCopy(name));
  // An Error tests true when it holds a failure, so EXPECT_FALSE means the request succeeded.
  EXPECT_FALSE(askRunningCopy(name, InstanceRequest::Quit, true, milliseconds(10000)));
  // A zero timeout only checks the state, so this passes only if the process had already ended
  // when the ask returned.
  EXPECT_EQ(WaitForSingleObject(running.process(), 0), WAIT_OBJECT_0)
      << "returned before the copy ended";
  EXPECT_EQ(running.wait(), 0);
  EXPECT_EQ(running.output(), "primary\r\nrequest quit\r\n");
  // Gone: the next ask finds nothing.
  const base::Error err = askRunningCopy(name, InstanceRequest::Show, false, milliseconds(1000));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "not running");
}

TEST(SingleInstance, WithNoCopyRunningAskingFails) {
  const base::Error err =
      askRunningCopy(uniqueName(), InstanceRequest::Quit, true, milliseconds(1000));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "not running");
}

TEST(SingleInstance, ACopyThatWasKilledLeavesTheNameFree) {
  const std::string name = uniqueName();
  // Another handle keeps the mutex alive past the copy's end (as a start
  // waiting to take over does), so the killed copy abandons it.
  HANDLE keep = nullptr;
  {
    Probe running("claim " + name);
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(waitForRunningCopy(name));
    // Opened while the copy still runs, since a mutex disappears with its last handle.
    keep = OpenMutexW(SYNCHRONIZE, FALSE, instanceMutexName(name).c_str());
    ASSERT_NE(keep, nullptr);
    // Ends the probe without running its destructors, so ReleaseMutex is not called.
    TerminateProcess(running.process(), 9);
    ASSERT_EQ(running.wait(), 9);
  }
  // Abandoned, not released: still this start's to take.
  auto instance = claimSingleInstance(name, ClaimMode::Now, milliseconds(0));
  EXPECT_EQ(instance->role(), InstanceRole::Primary);
  CloseHandle(keep);
}

TEST(SingleInstance, ASecondStartWhileTheFirstRunsIsSecondary) {
  const std::string name = uniqueName();
  Probe running("claim " + name);
  ASSERT_TRUE(running.started());
  ASSERT_TRUE(waitForRunningCopy(name));
  auto instance = claimSingleInstance(name, ClaimMode::Now, milliseconds(0));
  EXPECT_EQ(instance->role(), InstanceRole::Secondary);
  EXPECT_FALSE(askRunningCopy(name, InstanceRequest::Quit, true, milliseconds(10000)));
}

// HandOver waits for the copy that holds the name: it gets the name as soon
// as that copy ends, or runs anyway once the wait is over.
TEST(SingleInstance, HandOverTakesTheNameWhenTheOldCopyEnds) {
  const std::string name = uniqueName();
  Probe old("claim " + name);
  ASSERT_TRUE(old.started());
  ASSERT_TRUE(waitForRunningCopy(name));
  // Returns once the request is accepted, so the old copy may still hold the mutex when the claim
  // below starts to wait.
  ASSERT_FALSE(askRunningCopy(name, InstanceRequest::Quit, false, milliseconds(0)));
  const auto start = std::chrono::steady_clock::now();
  auto instance = claimSingleInstance(name, ClaimMode::HandOver, milliseconds(10000));
  EXPECT_EQ(instance->role(), InstanceRole::Primary);
  // The margin below the 10000 ms allowance shows that the mutex came free, not that the wait ran
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(9000));
  EXPECT_EQ(old.wait(), 0);
  // Held now: a later start is secondary and hands over to this copy.
  std::vector<InstanceRequest> received;
  instance->onRequest([&](InstanceRequest r) { received.push_back(r); });
  Probe later("claim " + name);
  EXPECT_EQ(later.wait(), 0);
  EXPECT_EQ(later.output(), "secondary\r\n");
  pumpMessages();
  EXPECT_THAT(received, testing::ElementsAre(InstanceRequest::Show));
}

TEST(SingleInstance, HandOverRunsAnywayAfterItsWait) {
  const std::string name = uniqueName();
  Probe old("claim " + name);
  ASSERT_TRUE(old.started());
  ASSERT_TRUE(waitForRunningCopy(name));
  base::ScopedLogCapture log;
  const auto start = std::chrono::steady_clock::now();
  auto instance = claimSingleInstance(name, ClaimMode::HandOver, milliseconds(300));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
  EXPECT_EQ(instance->role(), InstanceRole::Primary);
  EXPECT_THAT(log.lines(), testing::Contains(testing::HasSubstr("still running after 300 ms")));
  // Destroys this copy's window first. Both copies use the same window class, so the ask below
  // could otherwise find this one and not the probe.
  instance.reset();
  EXPECT_FALSE(askRunningCopy(name, InstanceRequest::Quit, true, milliseconds(10000)));
  EXPECT_EQ(old.wait(), 0);
}

// Requests straight to the running copy's window: only a well-formed one
// from a window of this user's is taken.
TEST(SingleInstance, MalformedRequestsAndUnknownSendersAreRefused) {
  const std::string name = uniqueName();
  auto instance = claimSingleInstance(name, ClaimMode::Now, milliseconds(0));
  ASSERT_EQ(instance->role(), InstanceRole::Primary);
  std::vector<InstanceRequest> received;
  instance->onRequest([&](InstanceRequest r) { received.push_back(r); });
  const HWND target =
      FindWindowExW(HWND_MESSAGE, nullptr, instanceWindowClass(name).c_str(), nullptr);
  ASSERT_NE(target, nullptr);
  const HWND mine =
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(mine, nullptr);

  struct Row {
    const char* name;
    ULONG_PTR tag;
    std::vector<std::uint8_t> bytes;
    HWND sender;
    bool taken;
  };
  // Each refused row departs from a good request in one respect, so it exercises one check: code,
  // tag, length or sender. The two-byte row starts with a valid code and still fails, because the
  // length must be exactly 1.
  const Row rows[] = {
      {"well formed", kRequestTag, {requestCode(InstanceRequest::ShowPreferences)}, mine, true},
      {"last request code", kRequestTag, {requestCode(InstanceRequest::Quit)}, mine, true},
      {"code past the last",
       kRequestTag,
       {static_cast<std::uint8_t>(requestCode(InstanceRequest::Quit) + 1)},
       mine,
       false},
      {"other tag", kRequestTag + 1, {requestCode(InstanceRequest::Show)}, mine, false},
      {"no data", kRequestTag, {}, mine, false},
      {"two bytes", kRequestTag, {requestCode(InstanceRequest::Show), 0}, mine, false},
      {"no sender window", kRequestTag, {requestCode(InstanceRequest::Show)}, nullptr, false},
      {"sender not a window",
       kRequestTag,
       {requestCode(InstanceRequest::Show)},
       reinterpret_cast<HWND>(0x7ff0),
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    received.clear();
    // COPYDATASTRUCT takes a non-const pointer, so the bytes of the const row are copied.
    std::vector<std::uint8_t> bytes = row.bytes;
    COPYDATASTRUCT data{row.tag, static_cast<DWORD>(bytes.size()),
                        bytes.empty() ? nullptr : bytes.data()};
    // The window belongs to this thread, so the procedure is called directly and the answer comes
    // back without pumping; only the handler waits for pumpMessages.
    const LRESULT answer = SendMessageW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(row.sender),
                                        reinterpret_cast<LPARAM>(&data));
    EXPECT_EQ(answer != FALSE, row.taken);
    pumpMessages();
    EXPECT_EQ(received.size(), row.taken ? 1u : 0u);
  }
  DestroyWindow(mine);
}

TEST(InstanceChannel, RequestCodesRoundTripAndNothingElseReads) {
  for (InstanceRequest r :
       {InstanceRequest::Show, InstanceRequest::ShowPreferences, InstanceRequest::Quit}) {
    EXPECT_EQ(requestFromCode(requestCode(r)), r) << nameOf(r);
  }
  // Two values just past the known codes, and the largest a byte can hold.
  for (int code : {3, 4, 255})
    EXPECT_EQ(requestFromCode(static_cast<std::uint8_t>(code)), std::nullopt) << code;
}

TEST(InstanceChannel, NamesCarryTheUsersSidAndTheSessionNamespace) {
  const std::wstring mutex = instanceMutexName("org.fernhollow.Desktop");
  const std::wstring cls = instanceWindowClass("org.fernhollow.Desktop");
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(mutex.rfind(L"Local\\org.fernhollow.Desktop.S-1-", 0), 0u) << base::narrow(mutex);
  EXPECT_EQ(cls.rfind(L"org.fernhollow.Desktop.S-1-", 0), 0u) << base::narrow(cls);
  EXPECT_EQ(mutex, L"Local\\" + cls);
}

}  // namespace
}  // namespace desktop::shell::win32
