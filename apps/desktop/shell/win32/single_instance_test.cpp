#include <windows.h>
// After <windows.h>.
#include <aclapi.h>
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/shell/platform.h"
#include "apps/desktop/shell/win32/instance_channel.h"
#include "apps/desktop/shell/win32/session_user.h"
#include "pkg/base/log.h"
#include "pkg/base/utf16.h"

namespace desktop::shell::win32 {
namespace {

using std::chrono::milliseconds;

// A name no other test (or earlier run) uses.
std::string uniqueName() {
  static std::atomic<int> counter{0};
  return "org.fernhollow.Test." + std::to_string(GetCurrentProcessId()) + "." +
         std::to_string(++counter);
}

void pumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// Waits for a handle while serving this thread's messages (the running copy
// the test plays answers from them); true when it was signalled.
bool waitServing(HANDLE handle, milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const DWORD r =
        MsgWaitForMultipleObjects(1, &handle, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) return true;
    if (r != WAIT_OBJECT_0 + 1) return false;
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
  // Everything the probe printed (after it ended).
  std::string output() {
    std::string out;
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(read_, buffer, sizeof buffer, &got, nullptr) && got > 0)
      out.append(buffer, got);
    return out;
  }

 private:
  HANDLE process_ = nullptr;
  HANDLE read_ = nullptr;
};

// Waits until a copy serving `name` listens on its pipe.
bool waitForRunningCopy(const std::string& name) {
  const std::wstring pipe = instancePipeName(name);
  for (int i = 0; i < 400; ++i) {
    if (WaitNamedPipeW(pipe.c_str(), 25)) return true;
    Sleep(25);
  }
  return false;
}

// A start talking to the running copy's pipe by hand.
class RawClient {
 public:
  explicit RawClient(const std::string& name)
      : pipe_(CreateFileW(instancePipeName(name).c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0,
                          nullptr, OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr)) {
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr);
  }
  ~RawClient() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
  }
  bool open() const { return pipe_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return pipe_; }
  bool write(const std::string& message) {
    DWORD wrote = 0;
    return WriteFile(pipe_, message.data(), static_cast<DWORD>(message.size()), &wrote, nullptr) &&
           wrote == message.size();
  }
  // One message; nullopt when the copy hung up instead.
  std::optional<std::string> read() {
    char buffer[64];
    DWORD got = 0;
    if (!ReadFile(pipe_, buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    return std::string(buffer, got);
  }

 private:
  HANDLE pipe_;
};

const char* nameOf(InstanceRequest r) {
  return r == InstanceRequest::Show              ? "Show"
         : r == InstanceRequest::ShowPreferences ? "ShowPreferences"
                                                 : "Quit";
}

struct HandOverCase {
  const char* name;
  std::string probeArgs;  // after "<mode> <name>"
  const char* mode;
  InstanceRequest expected;
};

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
  pumpMessages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], c.expected) << nameOf(received[0]);
}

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
  EXPECT_FALSE(askRunningCopy(name, InstanceRequest::Quit, true, milliseconds(10000)));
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
    keep = OpenMutexW(SYNCHRONIZE, FALSE, instanceMutexName(name).c_str());
    ASSERT_NE(keep, nullptr);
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
  ASSERT_FALSE(askRunningCopy(name, InstanceRequest::Quit, false, milliseconds(0)));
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
  instance.reset();
  EXPECT_FALSE(askRunningCopy(name, InstanceRequest::Quit, true, milliseconds(10000)));
  EXPECT_EQ(old.wait(), 0);
}

// Requests straight to the running copy's pipe: it names itself first, and
// takes only a well-formed request.
TEST(SingleInstance, MalformedRequestsAreRefused) {
  const std::string name = uniqueName();
  auto instance = claimSingleInstance(name, ClaimMode::Now, milliseconds(0));
  ASSERT_EQ(instance->role(), InstanceRole::Primary);
  std::vector<InstanceRequest> received;
  instance->onRequest([&](InstanceRequest r) { received.push_back(r); });

  enum class Answer { Taken, Refused, None };
  const auto request = [](std::uint32_t tag, std::vector<std::uint8_t> tail) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((tag >> (8 * i)) & 0xFF);
    for (std::uint8_t b : tail) out += static_cast<char>(b);
    return out;
  };
  struct Row {
    const char* name;
    std::string message;
    Answer answer;
  };
  const Row rows[] = {
      {"well formed", encodeRequest(InstanceRequest::ShowPreferences), Answer::Taken},
      {"last request code", request(kRequestTag, {requestCode(InstanceRequest::Quit)}), Answer::Taken},
      {"code past the last",
       request(kRequestTag, {static_cast<std::uint8_t>(requestCode(InstanceRequest::Quit) + 1)}),
       Answer::Refused},
      {"other tag", request(kRequestTag + 1, {requestCode(InstanceRequest::Show)}), Answer::Refused},
      {"tag only", request(kRequestTag, {}), Answer::Refused},
      {"one byte over", request(kRequestTag, {requestCode(InstanceRequest::Show), 0}), Answer::Refused},
      {"far over", request(kRequestTag, std::vector<std::uint8_t>(40, 0)), Answer::None},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    received.clear();
    ASSERT_TRUE(waitForRunningCopy(name));
    RawClient client(name);
    ASSERT_TRUE(client.open()) << GetLastError();
    const auto hello = client.read();
    ASSERT_TRUE(hello);
    EXPECT_EQ(decodeHello(*hello), GetCurrentProcessId());
    ASSERT_TRUE(client.write(row.message));
    const auto answer = client.read();
    switch (row.answer) {
      case Answer::Taken:
        ASSERT_TRUE(answer);
        EXPECT_EQ(decodeAnswer(*answer), true);
        break;
      case Answer::Refused:
        ASSERT_TRUE(answer);
        EXPECT_EQ(decodeAnswer(*answer), false);
        break;
      case Answer::None:
        EXPECT_FALSE(answer) << "answered a message longer than any request";
        break;
    }
    pumpMessages();
    EXPECT_EQ(received.size(), row.answer == Answer::Taken ? 1u : 0u);
  }
  // A wake-up posted by anyone else carries no request.
  PostMessageW(FindWindowExW(HWND_MESSAGE, nullptr, L"FernhollowInstanceRequests", nullptr), WM_APP + 1,
               requestCode(InstanceRequest::Quit), 0);
  pumpMessages();
  EXPECT_TRUE(received.empty());
}

// The pipe's access list holds one entry, for this user, and inherits none.
TEST(SingleInstance, ThePipeAdmitsOnlyThisUser) {
  const std::string name = uniqueName();
  auto instance = claimSingleInstance(name, ClaimMode::Now, milliseconds(0));
  ASSERT_EQ(instance->role(), InstanceRole::Primary);
  RawClient client(name);
  ASSERT_TRUE(client.open()) << GetLastError();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR security = nullptr;
  ASSERT_EQ(GetSecurityInfo(client.handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &security),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "no access list: everyone may open the pipe";
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(security, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "inherited entries may widen it";
  ACL_SIZE_INFORMATION size{};
  ASSERT_TRUE(GetAclInformation(dacl, &size, sizeof size, AclSizeInformation));
  ASSERT_EQ(size.AceCount, 1u);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  wchar_t* sid = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<PSID>(&allowed->SidStart), &sid));
  EXPECT_EQ(std::wstring(sid), currentUserSid());
  LocalFree(sid);
  LocalFree(security);
}

// Another user's process never gets a request in: the access list keeps it
// from opening the pipe, and the copy checks the token it opened it with.
TEST(SingleInstance, ARequestFromAnotherUserIsRefused) {
  const std::string name = uniqueName();
  auto instance = claimSingleInstance(name, ClaimMode::Now, milliseconds(0));
  ASSERT_EQ(instance->role(), InstanceRole::Primary);
  std::vector<InstanceRequest> received;
  instance->onRequest([&](InstanceRequest r) { received.push_back(r); });
  ASSERT_TRUE(waitForRunningCopy(name));

  bool impersonated = false;
  DWORD openError = ERROR_SUCCESS;
  std::optional<bool> answer;
  std::thread other([&] {
    // The anonymous logon: an identity that is not this user's.
    impersonated = ImpersonateAnonymousToken(GetCurrentThread()) != FALSE;
    if (!impersonated) return;
    {
      RawClient client(name);
      if (!client.open()) {
        openError = GetLastError();
      } else if (client.read() && client.write(encodeRequest(InstanceRequest::Quit))) {
        if (const auto reply = client.read()) answer = decodeAnswer(*reply);
      }
    }
    RevertToSelf();
  });
  other.join();
  if (!impersonated) {
    GTEST_SKIP() << "Wine has no token of another identity: ImpersonateAnonymousToken fails, "
                    "restricted tokens keep the user's SID enabled and LogonUser's token has no user "
                    "(and Wine does not check a pipe's access list when it is opened)";
  }
  if (openError != ERROR_SUCCESS) {
    EXPECT_EQ(openError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  } else {
    EXPECT_EQ(answer, false);
  }
  pumpMessages();
  EXPECT_TRUE(received.empty());
}

// A pipe of that name made before the copy starts is someone else's: the
// copy does not serve beside it.
TEST(SingleInstance, APipeTakenBeforehandIsNotShared) {
  const std::string name = uniqueName();
  HANDLE squatter = CreateNamedPipeW(instancePipeName(name).c_str(), PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_MESSAGE, PIPE_UNLIMITED_INSTANCES, 64, 64, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  // Whether the system refuses a "first instance" of a name that is taken.
  HANDLE second = CreateNamedPipeW(instancePipeName(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_MESSAGE, PIPE_UNLIMITED_INSTANCES, 64, 64, 0, nullptr);
  if (second != INVALID_HANDLE_VALUE) {
    CloseHandle(second);
    CloseHandle(squatter);
    GTEST_SKIP() << "this system (Wine) makes a FILE_FLAG_FIRST_PIPE_INSTANCE pipe beside one that exists";
  }
  base::ScopedLogCapture log;
  auto instance = claimSingleInstance(name, ClaimMode::Now, milliseconds(0));
  EXPECT_EQ(instance->role(), InstanceRole::Primary);
  EXPECT_THAT(log.lines(), testing::Contains(testing::HasSubstr("is taken by another program")));
  CloseHandle(squatter);
}

// A later start checks what answers before it asks: a hello it cannot read,
// or one naming a process it cannot open as this user's, gets no request.
TEST(SingleInstance, AnswersFromAStrangerAreNotTrusted) {
  const std::string name = uniqueName();
  // What the stranger holds: the mutex (so a copy seems to run) and the pipe.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, instanceMutexName(name).c_str());
  ASSERT_NE(mutex, nullptr);
  HANDLE pipe = CreateNamedPipeW(instancePipeName(name).c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 64, 64, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  struct Row {
    const char* name;
    std::string hello;
    const char* error;
  };
  const Row rows[] = {
      {"naming another process than the pipe's", encodeHello(0xFFFFFFF0u),
       "the running copy's answer names another process"},
      {"another tag", std::string("GH") + encodeHello(GetCurrentProcessId()).substr(2),
       "the running copy's answer is not understood"},
      {"too short", encodeHello(GetCurrentProcessId()).substr(0, 7), "the running copy's answer is not understood"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string requestSeen;
    std::thread stranger([&] {
      if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
      DWORD n = 0;
      WriteFile(pipe, row.hello.data(), static_cast<DWORD>(row.hello.size()), &n, nullptr);
      char buffer[64];
      // Until the start hangs up; whatever it sends is recorded.
      while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr)) requestSeen.append(buffer, n);
      DisconnectNamedPipe(pipe);
    });
    const base::Error err = askRunningCopy(name, InstanceRequest::Quit, false, milliseconds(1000));
    stranger.join();
    ASSERT_TRUE(err);
    EXPECT_THAT(err.message(), testing::StartsWith(row.error));
    EXPECT_TRUE(requestSeen.empty()) << "the request went out";
  }
  CloseHandle(pipe);
  CloseHandle(mutex);
}

TEST(InstanceChannel, RequestCodesRoundTripAndNothingElseReads) {
  for (InstanceRequest r :
       {InstanceRequest::Show, InstanceRequest::ShowPreferences, InstanceRequest::Quit}) {
    EXPECT_EQ(requestFromCode(requestCode(r)), r) << nameOf(r);
  }
  for (int code : {3, 4, 255})
    EXPECT_EQ(requestFromCode(static_cast<std::uint8_t>(code)), std::nullopt) << code;
}

TEST(InstanceChannel, NamesCarryTheUsersSidTheSessionAndItsNamespace) {
  const std::wstring sid = currentUserSid();
  ASSERT_EQ(sid.rfind(L"S-1-", 0), 0u);
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(instanceMutexName("org.fernhollow.Desktop"), L"Local\\org.fernhollow.Desktop." + sid);
  EXPECT_EQ(instancePipeName("org.fernhollow.Desktop"),
            L"\\\\.\\pipe\\org.fernhollow.Desktop." + sid + L"." + std::to_wstring(session));
  EXPECT_EQ(instancePipeSecurity(), L"D:P(A;;GA;;;" + sid + L")");
}

TEST(InstanceChannel, MessagesRoundTripAndNothingElseReads) {
  for (InstanceRequest r :
       {InstanceRequest::Show, InstanceRequest::ShowPreferences, InstanceRequest::Quit}) {
    EXPECT_EQ(encodeRequest(r).size(), kRequestSize);
    EXPECT_EQ(decodeRequest(encodeRequest(r)), r) << nameOf(r);
  }
  for (DWORD pid : {DWORD{0}, DWORD{4}, DWORD{0x12345678}, DWORD{0xFFFFFFFF}}) {
    EXPECT_EQ(encodeHello(pid).size(), kHelloSize);
    EXPECT_EQ(decodeHello(encodeHello(pid)), pid);
  }
  EXPECT_EQ(decodeAnswer(encodeAnswer(true)), true);
  EXPECT_EQ(decodeAnswer(encodeAnswer(false)), false);

  const std::string hello = encodeHello(42);
  const std::string answer = encodeAnswer(true);
  struct Row {
    const char* name;
    std::string message;
  };
  const Row rows[] = {
      {"empty", ""},
      {"hello one short", hello.substr(0, kHelloSize - 1)},
      {"hello one over", hello + "x"},
      {"answer with another tag", std::string("GH") + answer.substr(2)},
      {"answer flag 2", answer.substr(0, 4) + std::string(1, '\x02')},
      {"answer one over", answer + "x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decodeHello(row.message), std::nullopt);
    EXPECT_EQ(decodeAnswer(row.message), std::nullopt);
  }
}

}  // namespace
}  // namespace desktop::shell::win32
