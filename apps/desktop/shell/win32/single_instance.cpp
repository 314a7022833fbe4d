// One running copy per user session: the first start owns a named mutex and
// serves a named pipe that only this user may open; later starts open the
// pipe and hand over their request. Needs no display.
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <sddl.h>

#include "apps/desktop/shell/platform.h"
#include "apps/desktop/shell/win32/instance_channel.h"
#include "apps/desktop/shell/win32/session_user.h"
#include "pkg/base/log.h"
#include "pkg/base/result.h"

namespace desktop::shell {

namespace {

using namespace win32;

constexpr DWORD kInstanceCallTimeoutMs = 5000;
// How long the running copy waits on one start: for its request, and for it
// to hang up after the answer (so the answer is read before the pipe is
// reset). A start that stalls holds up the next one no longer than this.
constexpr DWORD kServeTimeoutMs = 2000;
constexpr auto kPollInterval = std::chrono::milliseconds(50);
// Posted to the copy's own window to run the handler from the loop; it
// carries nothing, so a message forged by another program runs no request.
constexpr UINT kWakeMessage = WM_APP + 1;

std::string errorText(DWORD code) { return fmt::format("Windows error {}", code); }
std::string lastErrorText() { return errorText(GetLastError()); }

using Handle = std::unique_ptr<void, decltype(&CloseHandle)>;
Handle handle(HANDLE h) { return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h, &CloseHandle); }

// One overlapped read or write on `pipe`, bounded by `timeoutMs` and by
// `stop` (may be null). The bytes moved, or nullopt when it failed, timed
// out or was stopped (then the operation is cancelled and finished).
std::optional<DWORD> transfer(HANDLE pipe, bool write, char* data, DWORD size, DWORD timeoutMs,
                              HANDLE stop, DWORD* error = nullptr) {
  const Handle done = handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done) return std::nullopt;
  OVERLAPPED ov{};
  ov.hEvent = done.get();
  DWORD moved = 0;
  const BOOL ok = write ? WriteFile(pipe, data, size, &moved, &ov) : ReadFile(pipe, data, size, &moved, &ov);
  DWORD err = ok ? ERROR_SUCCESS : GetLastError();
  if (!ok && err == ERROR_IO_PENDING) {
    const HANDLE waits[2] = {done.get(), stop};
    const DWORD woke = WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, timeoutMs);
    if (woke != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &ov);
      GetOverlappedResult(pipe, &ov, &moved, TRUE);
      if (error != nullptr) *error = woke == WAIT_TIMEOUT ? WAIT_TIMEOUT : ERROR_OPERATION_ABORTED;
      return std::nullopt;
    }
    err = GetOverlappedResult(pipe, &ov, &moved, FALSE) ? ERROR_SUCCESS : GetLastError();
  }
  if (error != nullptr) *error = err;
  if (err != ERROR_SUCCESS) return std::nullopt;
  return moved;
}

bool sendMessage(HANDLE pipe, std::string message, DWORD timeoutMs, HANDLE stop) {
  const auto sent = transfer(pipe, true, message.data(), static_cast<DWORD>(message.size()), timeoutMs, stop);
  return sent && *sent == message.size();
}

// One message of at most `limit` bytes; a longer one reads as empty (no
// message of the exchange is that long).
std::optional<std::string> receiveMessage(HANDLE pipe, std::size_t limit, DWORD timeoutMs, HANDLE stop) {
  std::string buffer(limit, '\0');
  const auto got = transfer(pipe, false, buffer.data(), static_cast<DWORD>(limit), timeoutMs, stop);
  if (!got) return std::nullopt;
  buffer.resize(*got);
  return buffer;
}

// The user of the process at the other end of the pipe, from its own token
// (the identity it opened the pipe with). Empty when it cannot be read.
std::wstring clientUserSid(HANDLE pipe) {
  if (!ImpersonateNamedPipeClient(pipe)) return {};
  HANDLE token = nullptr;
  const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
  // Never serve on as the client.
  if (!RevertToSelf()) std::terminate();
  if (!opened) return {};
  std::wstring sid = tokenUserSid(token);
  CloseHandle(token);
  return sid;
}

class Win32SingleInstance final : public SingleInstance {
 public:
  Win32SingleInstance(InstanceRole role, HANDLE mutex) : SingleInstance(role), mutex_(mutex) {}
  ~Win32SingleInstance() override {
    if (server_.joinable()) {
      SetEvent(stop_);
      server_.join();
    }
    if (pipe_ != nullptr) CloseHandle(pipe_);
    if (stop_ != nullptr) CloseHandle(stop_);
    if (window_ != nullptr) DestroyWindow(window_);
    if (mutex_ != nullptr) {
      if (role() == InstanceRole::Primary) ReleaseMutex(mutex_);
      CloseHandle(mutex_);
    }
  }

  // Serves later starts; false (logged) when it cannot.
  bool listen(const std::string& name) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32SingleInstance::windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"FernhollowInstanceRequests";
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return failed(name, "its window");
    window_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), this);
    if (window_ == nullptr) return failed(name, "its window");

    PSECURITY_DESCRIPTOR security = nullptr;
    const std::wstring sddl = instancePipeSecurity();
    if (sddl.empty() ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &security, nullptr)) {
      return failed(name, "the pipe's access list");
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
    // The first instance or none: a pipe of that name made earlier is
    // someone else's, and requests sent to it must not look like ours.
    pipe_ = CreateNamedPipeW(instancePipeName(name).c_str(),
                             PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                             64, 64, 0, &attributes);
    const DWORD created = GetLastError();
    LocalFree(security);
    if (pipe_ == INVALID_HANDLE_VALUE) {
      pipe_ = nullptr;
      if (created == ERROR_ACCESS_DENIED || created == ERROR_PIPE_BUSY) {
        base::logf("single instance: the pipe for {} is taken by another program; later starts cannot reach this copy",
                   name);
        return false;
      }
      return failed(name, "its pipe", created);
    }
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop_ == nullptr) return failed(name, "its stop event");
    server_ = std::thread([this] { serve(); });
    return true;
  }

 protected:
  void onRequestImpl(std::function<void(InstanceRequest)> handler) override {
    handler_ = std::move(handler);
    // Requests that came before the handler run now.
    if (handler_ && window_ != nullptr) PostMessageW(window_, kWakeMessage, 0, 0);
  }

 private:
  bool failed(const std::string& name, const char* what, DWORD code = GetLastError()) {
    base::logf("single instance: could not make {} for {} ({}); another copy may run beside this one", what, name,
               errorText(code));
    return false;
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32SingleInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == kWakeMessage) {
      self->runRequests();
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  // On the UI thread.
  void runRequests() {
    if (!handler_) return;
    for (;;) {
      InstanceRequest request;
      {
        std::lock_guard lock(mu_);
        if (pending_.empty()) return;
        request = pending_.front();
        pending_.pop_front();
      }
      handler_(request);
    }
  }

  // The pipe's thread: one start at a time until the stop event.
  void serve() {
    const Handle connected = handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!connected) return;
    while (WaitForSingleObject(stop_, 0) == WAIT_TIMEOUT) {
      OVERLAPPED ov{};
      ov.hEvent = connected.get();
      ResetEvent(connected.get());
      DWORD unused = 0;
      BOOL ok = ConnectNamedPipe(pipe_, &ov);
      DWORD err = ok ? ERROR_SUCCESS : GetLastError();
      if (!ok && err == ERROR_IO_PENDING) {
        const HANDLE waits[2] = {connected.get(), stop_};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
          CancelIoEx(pipe_, &ov);
          GetOverlappedResult(pipe_, &ov, &unused, TRUE);
          return;
        }
        err = GetOverlappedResult(pipe_, &ov, &unused, FALSE) ? ERROR_SUCCESS : GetLastError();
      } else if (!ok && err == ERROR_PIPE_CONNECTED) {
        err = ERROR_SUCCESS;  // it connected before we waited
      }
      if (err == ERROR_SUCCESS) serveOne();
      DisconnectNamedPipe(pipe_);
    }
  }

  void serveOne() {
    if (!sendMessage(pipe_, encodeHello(GetCurrentProcessId()), kServeTimeoutMs, stop_)) return;
    const auto message = receiveMessage(pipe_, kRequestSize + 1, kServeTimeoutMs, stop_);
    if (!message) return;
    const std::optional<InstanceRequest> request = decodeRequest(*message);
    bool taken = false;
    if (request) {
      // Read from the token the start opened the pipe with: what it says
      // about itself counts for nothing.
      const std::wstring sid = clientUserSid(pipe_);
      taken = !sid.empty() && sid == currentUserSid();
      if (!taken) base::logf("single instance: refused a request from a process that is not this user's");
    }
    if (taken) {
      std::lock_guard lock(mu_);
      pending_.push_back(*request);
    }
    if (!sendMessage(pipe_, encodeAnswer(taken), kServeTimeoutMs, stop_)) return;
    // Answered first: the asking start exits at once, and a quit may end
    // this copy.
    if (taken) PostMessageW(window_, kWakeMessage, 0, 0);
    // The start hangs up once it has the answer (the read then fails).
    char rest[1];
    transfer(pipe_, false, rest, sizeof rest, kServeTimeoutMs, stop_);
  }

  HANDLE mutex_;
  HWND window_ = nullptr;
  HANDLE pipe_ = nullptr;
  HANDLE stop_ = nullptr;
  std::thread server_;
  std::mutex mu_;  // guards pending_
  std::deque<InstanceRequest> pending_;
  std::function<void(InstanceRequest)> handler_;  // UI thread only
};

class AloneInstance final : public SingleInstance {
 public:
  AloneInstance() : SingleInstance(InstanceRole::Alone) {}

 protected:
  void onRequestImpl(std::function<void(InstanceRequest)>) override {}
};

bool copyHoldsTheMutex(const std::string& name) {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, instanceMutexName(name).c_str());
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

// The running copy's pipe, opened; waits up to the call timeout for a copy
// that holds the mutex but serves no pipe yet, or serves another start.
base::Result<Handle> openRunningCopy(const std::string& name) {
  const std::wstring pipeName = instancePipeName(name);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInstanceCallTimeoutMs);
  for (;;) {
    // Identification only: the running copy may read who asks, never act as it.
    HANDLE pipe = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return handle(pipe);
    const DWORD err = GetLastError();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (err == ERROR_FILE_NOT_FOUND && !copyHoldsTheMutex(name)) return std::unexpected(base::newError("not running"));
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PIPE_BUSY) {
      return std::unexpected(base::newError("the running copy cannot be reached ({})", errorText(err)));
    }
    if (left.count() <= 0) return std::unexpected(base::newError("the running copy did not answer"));
    if (err == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(pipeName.c_str(), static_cast<DWORD>(std::min<long long>(left.count(), kInstanceCallTimeoutMs)));
    } else {
      Sleep(static_cast<DWORD>(kPollInterval.count()));
    }
  }
}

}  // namespace

std::unique_ptr<SingleInstance> claimSingleInstance(const std::string& busName, ClaimMode mode,
                                                    std::chrono::milliseconds handOverTimeout) {
  if (currentUserSid().empty()) {
    base::logf(
        "single instance: the user's identity cannot be read ({}); another copy may run beside "
        "this one",
        lastErrorText());
    return std::make_unique<AloneInstance>();
  }
  HANDLE mutex = CreateMutexW(nullptr, FALSE, instanceMutexName(busName).c_str());
  if (mutex == nullptr) {
    base::logf(
        "single instance: could not make the mutex for {} ({}); another copy may run beside this "
        "one",
        busName, lastErrorText());
    return std::make_unique<AloneInstance>();
  }
  const DWORD wait = mode == ClaimMode::Now ? 0 : static_cast<DWORD>(handOverTimeout.count());
  // An abandoned mutex is ours as well: the copy that held it ended.
  const DWORD answer = WaitForSingleObject(mutex, wait);
  const bool owned = answer == WAIT_OBJECT_0 || answer == WAIT_ABANDONED;
  if (!owned && mode == ClaimMode::Now) {
    CloseHandle(mutex);
    return std::make_unique<Win32SingleInstance>(InstanceRole::Secondary, nullptr);
  }
  if (!owned) {
    base::logf(
        "single instance: the copy that holds {} is still running after {} ms; starting anyway",
        busName, handOverTimeout.count());
  }
  auto instance =
      std::make_unique<Win32SingleInstance>(InstanceRole::Primary, owned ? mutex : nullptr);
  if (!owned) CloseHandle(mutex);
  instance->listen(busName);
  return instance;
}

base::Error askRunningCopy(const std::string& busName, InstanceRequest request, bool waitUntilGone,
                           std::chrono::milliseconds timeout) {
  auto pipe = openRunningCopy(busName);
  if (!pipe) return pipe.error();
  const auto hello = receiveMessage(pipe->get(), kHelloSize + 1, kInstanceCallTimeoutMs, nullptr);
  if (!hello) return base::newError("the running copy did not answer");
  const std::optional<DWORD> processId = decodeHello(*hello);
  if (!processId) return base::newError("the running copy's answer is not understood");
  // Where Windows names the pipe's server, it must be the process that
  // answered (Wine names none).
  ULONG server = 0;
  if (GetNamedPipeServerProcessId(pipe->get(), &server) && server != 0 && server != *processId) {
    return base::newError("the running copy's answer names another process");
  }
  // Opened before the request, so the copy that quits is the one waited for.
  const Handle process = handle(OpenProcess(SYNCHRONIZE, FALSE, *processId));
  if (!process) return base::newError("the running copy cannot be opened ({})", lastErrorText());
  const std::wstring sid = processUserSid(*processId);
  if (sid.empty() || sid != currentUserSid()) return base::newError("the running copy is not this user's");

  if (!sendMessage(pipe->get(), encodeRequest(request), kInstanceCallTimeoutMs, nullptr)) {
    return base::newError("the running copy did not take the request ({})", lastErrorText());
  }
  const auto answer = receiveMessage(pipe->get(), kAnswerSize + 1, kInstanceCallTimeoutMs, nullptr);
  if (!answer) return base::newError("the running copy did not answer");
  const std::optional<bool> taken = decodeAnswer(*answer);
  if (!taken) return base::newError("the running copy's answer is not understood");
  if (!*taken) return base::newError("the running copy refused the request");
  pipe->reset();  // hung up: the running copy serves the next start
  if (waitUntilGone &&
      WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return base::newError("the running copy is still running after {} ms", timeout.count());
  }
  return {};
}

}  // namespace desktop::shell
