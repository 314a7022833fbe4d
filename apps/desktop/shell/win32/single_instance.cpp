// One running copy per user session: the first start owns a named mutex and
// a message-only window; later starts find the window and send it their
// request. Needs no display.
#include <chrono>
#include <memory>

#include "apps/desktop/shell/platform.h"
#include "apps/desktop/shell/win32/instance_channel.h"
#include "apps/desktop/shell/win32/session_user.h"
#include "pkg/base/log.h"
#include "pkg/base/utf16.h"

namespace desktop::shell {

namespace win32 {

std::wstring instanceMutexName(const std::string& name) {
  return L"Local\\" + base::widen(name) + L"." + currentUserSid();
}

std::wstring instanceWindowClass(const std::string& name) {
  return base::widen(name) + L"." + currentUserSid();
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

constexpr UINT kInstanceCallTimeoutMs = 5000;
constexpr auto kPollInterval = std::chrono::milliseconds(50);
// Posted to itself, so the handler runs from the loop after the asking start
// has its answer (wParam: the request's code).
constexpr UINT kRequestMessage = WM_APP + 1;

std::string lastErrorText() { return fmt::format("Windows error {}", GetLastError()); }

// The owner of a window runs as this user. WM_COPYDATA names no sender, so
// the request is taken only when the window it names as its own (wParam) is
// a window of this user's.
bool windowOfThisUser(HWND window) {
  DWORD processId = 0;
  if (window == nullptr || GetWindowThreadProcessId(window, &processId) == 0) return false;
  const std::wstring sid = processUserSid(processId);
  return !sid.empty() && sid == currentUserSid();
}

class Win32SingleInstance final : public SingleInstance {
 public:
  Win32SingleInstance(InstanceRole role, HANDLE mutex) : SingleInstance(role), mutex_(mutex) {}
  ~Win32SingleInstance() override {
    if (window_ != nullptr) DestroyWindow(window_);
    if (mutex_ != nullptr) {
      if (role() == InstanceRole::Primary) ReleaseMutex(mutex_);
      CloseHandle(mutex_);
    }
  }

  // The window later starts find; false when it cannot be made.
  bool listen(const std::wstring& className) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32SingleInstance::windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = className.c_str();
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    window_ = CreateWindowExW(0, className.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), this);
    return window_ != nullptr;
  }

 protected:
  void onRequestImpl(std::function<void(InstanceRequest)> handler) override {
    handler_ = std::move(handler);
  }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32SingleInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == WM_COPYDATA) {
      return self->onCopyData(reinterpret_cast<HWND>(wParam),
                              reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    }
    if (self != nullptr && message == kRequestMessage) {
      const auto request = requestFromCode(static_cast<std::uint8_t>(wParam));
      if (request && self->handler_) self->handler_(*request);
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  LRESULT onCopyData(HWND sender, const COPYDATASTRUCT* data) {
    if (data == nullptr || data->dwData != kRequestTag || data->cbData != 1 ||
        data->lpData == nullptr)
      return FALSE;
    const std::uint8_t code = *static_cast<const std::uint8_t*>(data->lpData);
    if (!requestFromCode(code)) return FALSE;
    if (!windowOfThisUser(sender)) {
      base::logf("single instance: refused a request from a window that is not this user's");
      return FALSE;
    }
    // Answered first: the asking start exits at once, and a quit may end
    // this copy.
    PostMessageW(window_, kRequestMessage, code, 0);
    return TRUE;
  }

  HANDLE mutex_;
  HWND window_ = nullptr;
  std::function<void(InstanceRequest)> handler_;
};

class AloneInstance final : public SingleInstance {
 public:
  AloneInstance() : SingleInstance(InstanceRole::Alone) {}

 protected:
  void onRequestImpl(std::function<void(InstanceRequest)>) override {}
};

// The running copy's window; waits up to the call timeout for one that
// holds the mutex but has not made its window yet. nullptr: none runs.
HWND findRunningCopy(const std::string& name) {
  const std::wstring className = instanceWindowClass(name);
  HWND window = FindWindowExW(HWND_MESSAGE, nullptr, className.c_str(), nullptr);
  if (window != nullptr) return window;
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, instanceMutexName(name).c_str());
  if (mutex == nullptr) return nullptr;
  CloseHandle(mutex);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kInstanceCallTimeoutMs);
  while (window == nullptr && std::chrono::steady_clock::now() < deadline) {
    Sleep(static_cast<DWORD>(kPollInterval.count()));
    window = FindWindowExW(HWND_MESSAGE, nullptr, className.c_str(), nullptr);
  }
  return window;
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
  if (!instance->listen(instanceWindowClass(busName))) {
    base::logf(
        "single instance: could not make the window for {} ({}); another copy may run beside this "
        "one",
        busName, lastErrorText());
  }
  return instance;
}

base::Error askRunningCopy(const std::string& busName, InstanceRequest request, bool waitUntilGone,
                           std::chrono::milliseconds timeout) {
  const HWND target = findRunningCopy(busName);
  if (target == nullptr) return base::newError("not running");
  DWORD processId = 0;
  GetWindowThreadProcessId(target, &processId);
  // Opened before the request, so the copy that quits is the one waited for.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
  if (process == nullptr)
    return base::newError("the running copy cannot be opened ({})", lastErrorText());
  const std::unique_ptr<void, decltype(&CloseHandle)> processGuard(process, &CloseHandle);
  if (!windowOfThisUser(target)) return base::newError("the running copy is not this user's");

  // The sender's own window names this start to the running copy.
  HWND self = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (self == nullptr)
    return base::newError("could not make a window to ask from ({})", lastErrorText());
  std::uint8_t code = requestCode(request);
  COPYDATASTRUCT data{kRequestTag, 1, &code};
  DWORD_PTR answer = FALSE;
  const LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(self),
                                           reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                           kInstanceCallTimeoutMs, &answer);
  const std::string sendError = sent == 0 ? lastErrorText() : std::string();
  DestroyWindow(self);
  if (sent == 0) return base::newError("the running copy did not answer ({})", sendError);
  if (answer != TRUE) return base::newError("the running copy refused the request");
  if (waitUntilGone &&
      WaitForSingleObject(process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return base::newError("the running copy is still running after {} ms", timeout.count());
  }
  return {};
}

}  // namespace desktop::shell
