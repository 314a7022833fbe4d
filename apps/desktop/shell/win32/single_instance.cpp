// One running copy per user session: the first start owns a named mutex and
// serves a named pipe; later starts send their request through the pipe.
// Needs no display.
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

#include "apps/desktop/shell/platform.h"
#include "apps/desktop/shell/win32/instance_channel.h"
#include "apps/desktop/shell/win32/instance_pipe.h"
#include "apps/desktop/shell/win32/session_user.h"
#include "apps/desktop/shell/win32/windows_error.h"
#include "pkg/base/log.h"
#include "pkg/base/utf16.h"

namespace desktop::shell {

namespace win32 {

std::wstring instanceMutexName(const std::string& name) {
  return L"Local\\" + base::widen(name) + L"." + currentUserSid();
}

std::wstring instancePipeName(const std::string& name) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return L"\\\\.\\pipe\\" + base::widen(name) + L"." + currentUserSid() + L"." + std::to_wstring(session);
}

std::uint8_t requestCode(InstanceRequest request) { return static_cast<std::uint8_t>(request); }

std::optional<InstanceRequest> requestFromCode(std::uint8_t code) {
  switch (code) {
    case static_cast<std::uint8_t>(InstanceRequest::Show):
      return InstanceRequest::Show;
    case static_cast<std::uint8_t>(InstanceRequest::ShowPreferences):
      return InstanceRequest::ShowPreferences;
    case static_cast<std::uint8_t>(InstanceRequest::Quit):
      return InstanceRequest::Quit;
  }
  return std::nullopt;
}

}  // namespace win32

namespace {

using namespace win32;

// How long a later start waits for the pipe of a copy that holds the mutex.
constexpr auto kConnectLimit = std::chrono::milliseconds(5000);
// Posted to the UI thread's window when the pipe's thread has taken a
// request. It carries none: the requests wait in the instance's own queue,
// so a message another program posts there runs nothing.
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr const wchar_t* kWakeClass = L"FernhollowInstanceRequests";

std::string lastErrorText() { return windowsErrorText(GetLastError()); }

class Win32SingleInstance final : public SingleInstance {
 public:
  Win32SingleInstance(InstanceRole role, HANDLE mutex) : SingleInstance(role), mutex_(mutex) {}
  ~Win32SingleInstance() override {
    // The pipe goes before the mutex, so the start that takes the mutex
    // next can make the pipe.
    server_.reset();
    if (window_ != nullptr) DestroyWindow(window_);
    if (mutex_ != nullptr) {
      if (role() == InstanceRole::Primary) ReleaseMutex(mutex_);
      CloseHandle(mutex_);
    }
  }

  // Serves later starts; false when the UI thread's window cannot be made.
  bool listen(const std::wstring& pipeName) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32SingleInstance::windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWakeClass;
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    window_ = CreateWindowExW(0, kWakeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                              this);
    if (window_ == nullptr) return false;
    server_ = std::make_unique<InstancePipeServer>(pipeName, [this](InstanceRequest request) {
      {
        std::lock_guard lock(mu_);
        queue_.push_back(request);
      }
      PostMessageW(window_, kWakeMessage, 0, 0);
    });
    return true;
  }

 protected:
  void onRequestImpl(std::function<void(InstanceRequest)> handler) override {
    handler_ = std::move(handler);
    if (handler_ && window_ != nullptr) PostMessageW(window_, kWakeMessage, 0, 0);
  }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32SingleInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == kWakeMessage) {
      self->runQueued();
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  // UI thread. Requests taken before the handler was set wait for it.
  void runQueued() {
    while (handler_) {
      std::optional<InstanceRequest> next;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) return;
        next = queue_.front();
        queue_.pop_front();
      }
      handler_(*next);
    }
  }

  HANDLE mutex_;
  HWND window_ = nullptr;
  std::function<void(InstanceRequest)> handler_;
  std::mutex mu_;
  std::deque<InstanceRequest> queue_;
  std::unique_ptr<InstancePipeServer> server_;
};

class AloneInstance final : public SingleInstance {
 public:
  AloneInstance() : SingleInstance(InstanceRole::Alone) {}

 protected:
  void onRequestImpl(std::function<void(InstanceRequest)>) override {}
};

bool mutexExists(const std::string& name) {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, instanceMutexName(name).c_str());
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

}  // namespace

std::unique_ptr<SingleInstance> claimSingleInstance(const std::string& busName, ClaimMode mode,
                                                    std::chrono::milliseconds handOverTimeout) {
  if (currentUserSid().empty()) {
    base::logf("single instance: the user's identity cannot be read ({}); another copy may run beside this one",
               lastErrorText());
    return std::make_unique<AloneInstance>();
  }
  HANDLE mutex = CreateMutexW(nullptr, FALSE, instanceMutexName(busName).c_str());
  if (mutex == nullptr) {
    base::logf("single instance: could not make the mutex for {} ({}); another copy may run beside this one",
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
    base::logf("single instance: the copy that holds {} is still running after {} ms; starting anyway", busName,
               handOverTimeout.count());
  }
  auto instance = std::make_unique<Win32SingleInstance>(InstanceRole::Primary, owned ? mutex : nullptr);
  if (!owned) CloseHandle(mutex);
  if (!instance->listen(instancePipeName(busName))) {
    base::logf("single instance: could not make the window for {} ({}); another copy may run beside this one",
               busName, lastErrorText());
  }
  return instance;
}

base::Error askRunningCopy(const std::string& busName, InstanceRequest request, bool waitUntilGone,
                           std::chrono::milliseconds timeout) {
  if (!mutexExists(busName)) return base::newError("not running");
  HANDLE process = nullptr;
  // A copy killed while another start held its mutex open leaves the mutex
  // but no pipe: after the wait, that is no copy.
  if (base::Error err = sendInstanceRequest(instancePipeName(busName), request, kConnectLimit, &process)) {
    return base::is<NotListening>(err) ? base::newError("not running") : err;
  }
  const std::unique_ptr<void, decltype(&CloseHandle)> processGuard(process, &CloseHandle);
  if (waitUntilGone && WaitForSingleObject(process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return base::newError("the running copy is still running after {} ms", timeout.count());
  }
  return {};
}

}  // namespace desktop::shell
