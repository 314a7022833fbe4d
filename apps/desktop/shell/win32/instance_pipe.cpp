#include "apps/desktop/shell/win32/instance_pipe.h"

#include <sddl.h>

#include <cstdint>
#include <memory>

#include "apps/desktop/shell/win32/instance_channel.h"
#include "apps/desktop/shell/win32/session_user.h"
#include "apps/desktop/shell/win32/windows_error.h"
#include "pkg/base/log.h"

namespace desktop::shell::win32 {
namespace {

constexpr DWORD kRetryCreateMs = 500;
constexpr DWORD kConnectPollMs = 50;

using Handle = std::unique_ptr<void, decltype(&CloseHandle)>;

Handle owned(HANDLE handle) { return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle, &CloseHandle); }

DWORD millis(std::chrono::milliseconds d) { return d.count() <= 0 ? 0 : static_cast<DWORD>(d.count()); }

// Waits for an overlapped call that `started` began (its return value),
// for at most `limitMs` and until `stop` (when given) is set. The Win32
// error; ERROR_SUCCESS once done, with the bytes moved in `moved`.
DWORD finish(HANDLE file, OVERLAPPED& ov, BOOL started, DWORD limitMs, HANDLE stop, DWORD* moved) {
  DWORD n = 0;
  if (!started) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return error;
    const HANDLE waits[2] = {ov.hEvent, stop};
    const DWORD woke = WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, limitMs);
    if (woke != WAIT_OBJECT_0) {
      CancelIoEx(file, &ov);
      GetOverlappedResult(file, &ov, &n, TRUE);
      return woke == WAIT_TIMEOUT ? WAIT_TIMEOUT : ERROR_OPERATION_ABORTED;
    }
  }
  if (!GetOverlappedResult(file, &ov, &n, FALSE)) return GetLastError();
  if (moved != nullptr) *moved = n;
  return ERROR_SUCCESS;
}

struct Overlapped : OVERLAPPED {
  Overlapped() : OVERLAPPED{} { hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~Overlapped() {
    if (hEvent != nullptr) CloseHandle(hEvent);
  }
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;
  OVERLAPPED* get() {
    ResetEvent(hEvent);
    return this;
  }
};

DWORD readSome(HANDLE pipe, std::uint8_t* buffer, DWORD size, DWORD limitMs, HANDLE stop, DWORD* got) {
  Overlapped ov;
  return finish(pipe, ov, ReadFile(pipe, buffer, size, nullptr, ov.get()), limitMs, stop, got);
}

DWORD writeByte(HANDLE pipe, std::uint8_t byte, DWORD limitMs, HANDLE stop) {
  Overlapped ov;
  DWORD wrote = 0;
  const DWORD error = finish(pipe, ov, WriteFile(pipe, &byte, 1, nullptr, ov.get()), limitMs, stop, &wrote);
  return error == ERROR_SUCCESS && wrote != 1 ? ERROR_WRITE_FAULT : error;
}

bool runsAsThisUser(DWORD processId) {
  const std::wstring sid = processUserSid(processId);
  return !sid.empty() && sid == currentUserSid();
}

// Only this user, no one else and nothing inherited: a protected DACL with
// one entry.
struct UserOnlySecurity {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  UserOnlySecurity() {
    const std::wstring sddl = L"D:P(A;;GA;;;" + currentUserSid() + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                             nullptr)) {
      attributes.lpSecurityDescriptor = descriptor;
    }
  }
  ~UserOnlySecurity() {
    if (attributes.lpSecurityDescriptor != nullptr) LocalFree(attributes.lpSecurityDescriptor);
  }
  UserOnlySecurity(const UserOnlySecurity&) = delete;
  UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;
};

}  // namespace

InstancePipeServer::InstancePipeServer(std::wstring pipeName, std::function<void(InstanceRequest)> taken)
    : pipeName_(std::move(pipeName)), taken_(std::move(taken)), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  thread_ = std::thread([this] { serve(); });
}

InstancePipeServer::~InstancePipeServer() {
  SetEvent(stop_);
  thread_.join();
  CloseHandle(stop_);
}

void InstancePipeServer::serve() {
  const UserOnlySecurity security;
  if (security.attributes.lpSecurityDescriptor == nullptr) {
    base::logf("single instance: cannot make the pipe's access list ({}); later starts cannot reach this copy",
               windowsErrorText(GetLastError()));
    return;
  }
  bool loggedTaken = false;
  while (WaitForSingleObject(stop_, 0) == WAIT_TIMEOUT) {
    // One instance, made first: a name someone else holds is never shared.
    const Handle pipe = owned(CreateNamedPipeW(
        pipeName_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 16, 16, 0,
        const_cast<SECURITY_ATTRIBUTES*>(&security.attributes)));
    if (!pipe) {
      if (!loggedTaken) {
        base::logf("single instance: the pipe is held by another process ({}); trying again",
                   windowsErrorText(GetLastError()));
        loggedTaken = true;
      }
      WaitForSingleObject(stop_, kRetryCreateMs);
      continue;
    }
    if (loggedTaken) base::logf("single instance: the pipe is this copy's now");
    // The same instance serves one start after the other.
    while (WaitForSingleObject(stop_, 0) == WAIT_TIMEOUT) {
      Overlapped ov;
      const DWORD connected = finish(pipe.get(), ov, ConnectNamedPipe(pipe.get(), ov.get()), INFINITE, stop_, nullptr);
      if (connected == ERROR_OPERATION_ABORTED) return;
      if (connected == ERROR_SUCCESS || connected == ERROR_PIPE_CONNECTED) {
        serveConnected(pipe.get());
      } else if (connected != ERROR_NO_DATA) {  // no data: a start that left again at once
        base::logf("single instance: the pipe failed ({}); making it again", windowsErrorText(connected));
        WaitForSingleObject(stop_, kRetryCreateMs);
        break;
      }
      DisconnectNamedPipe(pipe.get());
    }
  }
}

void InstancePipeServer::serveConnected(HANDLE pipe) {
  // One byte in a message of its own; a longer message reads as more data.
  std::uint8_t buffer[2] = {};
  DWORD got = 0;
  const DWORD read = readSome(pipe, buffer, sizeof buffer, millis(kInstanceExchangeTimeout), stop_, &got);
  const std::optional<InstanceRequest> request =
      read == ERROR_SUCCESS && got == 1 ? requestFromCode(buffer[0]) : std::nullopt;
  DWORD client = 0;
  const bool fromThisUser = GetNamedPipeClientProcessId(pipe, &client) && runsAsThisUser(client);
  if (request && !fromThisUser) base::logf("single instance: refused a request from a process that is not this user's");
  const bool take = request && fromThisUser;
  if (writeByte(pipe, take ? kRequestTaken : kRequestRefused, millis(kInstanceExchangeTimeout), stop_) !=
      ERROR_SUCCESS) {
    return;
  }
  // Disconnecting drops what the start has not read yet, and a Quit taken
  // at once may end this copy before it has: the request is handed on once
  // the start has closed its end (or the exchange's limit is up).
  waitForClose(pipe);
  if (take) taken_(*request);
}

void InstancePipeServer::waitForClose(HANDLE pipe) {
  // What a start sends beyond its request is read and dropped.
  const auto deadline = std::chrono::steady_clock::now() + kInstanceExchangeTimeout;
  std::uint8_t buffer[64];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    DWORD got = 0;
    const DWORD read = readSome(pipe, buffer, sizeof buffer, millis(left), stop_, &got);
    if (read != ERROR_SUCCESS && read != ERROR_MORE_DATA) return;
    if (left.count() <= 0) return;
  }
}

base::Error sendInstanceRequest(const std::wstring& pipeName, InstanceRequest request,
                                std::chrono::milliseconds connectLimit, HANDLE* server) {
  const auto deadline = std::chrono::steady_clock::now() + connectLimit;
  Handle pipe = owned(INVALID_HANDLE_VALUE);
  for (;;) {
    // Identification only: a server may learn who asks, not act as us.
    pipe = owned(CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) break;
    const DWORD error = GetLastError();
    if (std::chrono::steady_clock::now() >= deadline) {
      if (error == ERROR_FILE_NOT_FOUND) return base::Error::make<NotListening>();
      return base::newError("the running copy did not answer ({})", windowsErrorText(error));
    }
    // Busy serving another start, or not made yet: polled rather than
    // waited for with WaitNamedPipe, so the limit is this loop's clock alone.
    if (error == ERROR_PIPE_BUSY || error == ERROR_FILE_NOT_FOUND) {
      Sleep(kConnectPollMs);
    } else {
      return base::newError("the running copy cannot be reached ({})", windowsErrorText(error));
    }
  }

  DWORD serverId = 0;
  if (!GetNamedPipeServerProcessId(pipe.get(), &serverId) || !runsAsThisUser(serverId)) {
    return base::newError("the running copy is not this user's");
  }
  // Opened before the request, so the copy that quits is the one waited for.
  Handle process = owned(OpenProcess(SYNCHRONIZE, FALSE, serverId));
  if (!process) return base::newError("the running copy cannot be opened ({})", windowsErrorText(GetLastError()));
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);

  const DWORD limit = millis(kInstanceExchangeTimeout);
  if (const DWORD error = writeByte(pipe.get(), requestCode(request), limit, nullptr); error != ERROR_SUCCESS) {
    return base::newError("the running copy did not take the request ({})", windowsErrorText(error));
  }
  std::uint8_t answer[2] = {};
  DWORD got = 0;
  if (const DWORD error = readSome(pipe.get(), answer, sizeof answer, limit, nullptr, &got); error != ERROR_SUCCESS) {
    return base::newError("the running copy did not answer ({})", windowsErrorText(error));
  }
  if (got != 1 || answer[0] != kRequestTaken) return base::newError("the running copy refused the request");
  *server = process.release();
  return {};
}

}  // namespace desktop::shell::win32
