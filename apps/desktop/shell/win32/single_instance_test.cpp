#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "apps/desktop/shell/platform.h"
#include "apps/desktop/shell/win32/instance_channel.h"
#include "apps/desktop/shell/win32/instance_pipe.h"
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
    exe = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"instance_probe.exe";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&read_, &write, &inherit, 1 << 16)) return;
    SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write;
    si.hStdError = write;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring commandLine = L"\"" + exe + L"\" " + base::widen(args);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &si, &pi)) {
      CloseHandle(pi.hThread);
      process_ = pi.hProcess;
    }
    CloseHandle(write);
  }
  ~Probe() {
    if (process_ != nullptr) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
      CloseHandle(process_);
    }
    if (read_ != nullptr) CloseHandle(read_);
  }
  bool started() const { return process_ != nullptr; }
  HANDLE process() const { return process_; }
  // Waits (serving messages) for the probe to end; its exit status, or -1.
  int wait(milliseconds limit = milliseconds(20000)) {
    if (!waitServing(process_, limit)) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
  }
  // Everything the probe printed (after it ended). Only what is in the pipe
  // is read, never up to its end: a process the probe started may hold the
  // pipe's other end on (Wine starts its desktop process, explorer.exe, from
  // the first program of a prefix that makes a window, with that program's
  // standard handles).
  std::string output() {
    std::string out;
    char buffer[512];
    for (DWORD ready = 0; PeekNamedPipe(read_, nullptr, 0, nullptr, &ready, nullptr) && ready > 0;) {
      DWORD got = 0;
      if (!ReadFile(read_, buffer, std::min<DWORD>(ready, sizeof buffer), &got, nullptr) || got == 0) break;
      out.append(buffer, got);
    }
    return out;
  }

 private:
  HANDLE process_ = nullptr;
  HANDLE read_ = nullptr;
};

// Waits until a copy holds `name`'s mutex (it makes its pipe right after;
// a later start waits for that).
bool waitForRunningCopy(const std::string& name) {
  const std::wstring mutex = instanceMutexName(name);
  for (int i = 0; i < 400; ++i) {
    if (HANDLE held = OpenMutexW(SYNCHRONIZE, FALSE, mutex.c_str()); held != nullptr) {
      CloseHandle(held);
      return true;
    }
    Sleep(25);
  }
  return false;
}

// Serves this thread's messages until `count` requests came (at most 5 s).
void waitForRequests(const std::vector<InstanceRequest>& received, std::size_t count) {
  for (int i = 0; i < 500 && received.size() < count; ++i) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    pumpMessages();
  }
  pumpMessages();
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
  EXPECT_EQ(probe.wait(), 0) << probe.output();
  // The request reaches the loop once it was answered: the probe may have
  // ended just before.
  waitForRequests(received, 1);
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
  const base::Error asked = askRunningCopy(name, InstanceRequest::Quit, true, milliseconds(10000));
  EXPECT_FALSE(asked) << asked.message();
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
  const base::Error err = askRunningCopy(name, InstanceRequest::Quit, true, milliseconds(10000));
  EXPECT_FALSE(err) << err.message();
}

// HandOver waits for the copy that holds the name: it gets the name as soon
// as that copy ends, or runs anyway once the wait is over.
TEST(SingleInstance, HandOverTakesTheNameWhenTheOldCopyEnds) {
  const std::string name = uniqueName();
  Probe old("claim " + name);
  ASSERT_TRUE(old.started());
  ASSERT_TRUE(waitForRunningCopy(name));
  const base::Error asked = askRunningCopy(name, InstanceRequest::Quit, false, milliseconds(0));
  ASSERT_FALSE(asked) << asked.message();
  const auto start = std::chrono::steady_clock::now();
  auto instance = claimSingleInstance(name, ClaimMode::HandOver, milliseconds(10000));
  EXPECT_EQ(instance->role(), InstanceRole::Primary);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(9000));
  EXPECT_EQ(old.wait(), 0);
  // Held now: a later start is secondary and hands over to this copy.
  std::vector<InstanceRequest> received;
  instance->onRequest([&](InstanceRequest r) { received.push_back(r); });
  Probe later("claim " + name);
  EXPECT_EQ(later.wait(), 0);
  EXPECT_EQ(later.output(), "secondary\r\n");
  waitForRequests(received, 1);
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
  instance.reset();
  const base::Error err = askRunningCopy(name, InstanceRequest::Quit, true, milliseconds(10000));
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(old.wait(), 0);
}

// A client of the pipe as any program of this user could be.
struct RawClient {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  explicit RawClient(const std::string& name) {
    const std::wstring path = instancePipeName(name);
    for (int i = 0; i < 200 && pipe == INVALID_HANDLE_VALUE; ++i) {
      pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (pipe == INVALID_HANDLE_VALUE) Sleep(50);
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  }
  ~RawClient() {
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  }
  // Sends the bytes as one message; the answer byte, or -1 when none came.
  int ask(const std::vector<std::uint8_t>& bytes) {
    DWORD n = 0;
    if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr)) return -1;
    std::uint8_t answer = 0xff;
    if (!ReadFile(pipe, &answer, 1, &n, nullptr) || n != 1) return -1;
    return answer;
  }
};

// Requests straight through the pipe: only a well-formed one is taken, and
// a start that sends nothing holds the pipe only for the exchange's limit.
TEST(SingleInstance, MalformedRequestsAreRefused) {
  const std::string name = uniqueName();
  auto instance = claimSingleInstance(name, ClaimMode::Now, milliseconds(0));
  ASSERT_EQ(instance->role(), InstanceRole::Primary);
  std::vector<InstanceRequest> received;
  instance->onRequest([&](InstanceRequest r) { received.push_back(r); });

  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool taken;
  };
  const Row rows[] = {
      {"well formed", {requestCode(InstanceRequest::ShowPreferences)}, true},
      {"last request code", {requestCode(InstanceRequest::Quit)}, true},
      {"code past the last", {static_cast<std::uint8_t>(requestCode(InstanceRequest::Quit) + 1)}, false},
      {"two bytes", {requestCode(InstanceRequest::Show), 0}, false},
      {"three bytes", {requestCode(InstanceRequest::Show), 0, 0}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    received.clear();
    {
      RawClient client(name);
      ASSERT_NE(client.pipe, INVALID_HANDLE_VALUE);
      EXPECT_EQ(client.ask(row.bytes), row.taken ? kRequestTaken : kRequestRefused);
    }
    waitForRequests(received, row.taken ? 1u : 0u);
    EXPECT_EQ(received.size(), row.taken ? 1u : 0u);
  }

  // Silent: refused after the exchange's limit, and the next start is served.
  const auto start = std::chrono::steady_clock::now();
  {
    RawClient silent(name);
    ASSERT_NE(silent.pipe, INVALID_HANDLE_VALUE);
    std::uint8_t answer = 0xff;
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(silent.pipe, &answer, 1, &n, nullptr));
    EXPECT_EQ(answer, kRequestRefused);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, kInstanceExchangeTimeout - milliseconds(100));
  received.clear();
  Probe later("ask " + name + " show");
  EXPECT_EQ(later.wait(), 0) << later.output();
  waitForRequests(received, 1);
  EXPECT_THAT(received, testing::ElementsAre(InstanceRequest::Show));
}

// A message another program posts to the copy's window carries no request.
TEST(SingleInstance, APostedMessageRunsNothing) {
  const std::string name = uniqueName();
  auto instance = claimSingleInstance(name, ClaimMode::Now, milliseconds(0));
  std::vector<InstanceRequest> received;
  instance->onRequest([&](InstanceRequest r) { received.push_back(r); });
  for (HWND w = nullptr; (w = FindWindowExW(HWND_MESSAGE, w, L"FernhollowInstanceRequests", nullptr)) != nullptr;) {
    for (WPARAM code : {0, 1, 2}) PostMessageW(w, WM_APP + 1, code, 0);
  }
  pumpMessages();
  EXPECT_TRUE(received.empty());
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

TEST(InstanceChannel, NamesCarryTheUsersSidAndTheSession) {
  const std::wstring mutex = instanceMutexName("org.fernhollow.Desktop");
  const std::wstring pipe = instancePipeName("org.fernhollow.Desktop");
  EXPECT_EQ(mutex.rfind(L"Local\\org.fernhollow.Desktop.S-1-", 0), 0u) << base::narrow(mutex);
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(pipe, L"\\\\.\\pipe\\" + mutex.substr(6) + L"." + std::to_wstring(session)) << base::narrow(pipe);
}

}  // namespace
}  // namespace desktop::shell::win32
