#include "apps/desktop/shell/win32/shell_app.h"

#include <algorithm>
#include <thread>

#include "apps/desktop/shell/win32/notify_icon_tray.h"
#include "apps/desktop/shell/win32/window_host.h"
#include "apps/desktop/shell/win32/window_process.h"
#include "apps/desktop/shell/win32/windows_error.h"
#include "pkg/base/log.h"
#include "pkg/base/utf16.h"

namespace desktop::shell::win32 {

namespace {

// How long the quit waits for window processes to end at most (each is
// killed after WindowTimings::quitWait already).
constexpr std::chrono::milliseconds kQuitWait{2500};
// Another program may hold the clipboard open for a moment.
constexpr int kClipboardTries = 10;
constexpr auto kClipboardRetry = std::chrono::milliseconds(20);

std::wstring ownFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring windowProgramPath(const std::string& name) {
  std::wstring file = base::widen(name.empty() ? "fernhollow-window" : name);
  if (file.find(L'.') == std::wstring::npos) file += L".exe";
  const std::wstring folder = ownFolder();
  return folder.empty() ? file : folder + L"\\" + file;
}

}  // namespace

Win32ShellApp::Win32ShellApp(AppSettings settings)
    : Application(std::move(settings)),
      windowProgram_(windowProgramPath(this->settings().windowProgram)),
      timings_(windowTimings()),
      job_(newWindowProcessJob()),
      clipboard_(*this, loop_) {
  if (!loop_.ready()) runError_ = base::newError("cannot make the application's window: {}", windowsErrorText(GetLastError()));
  loop_.onSessionEnd([this] { endSession(); });
  console_ = std::make_unique<ConsoleQuit>([this] { quitBySignal(); },
                                           [ended = ended_](std::chrono::milliseconds timeout) {
                                             std::unique_lock lock(ended->mu);
                                             ended->cv.wait_for(lock, timeout, [&] { return ended->ended; });
                                           });
}

Win32ShellApp::~Win32ShellApp() {
  // No console event may post to an application on its way out.
  console_.reset();
  destroying_ = true;
  for (const auto& w : windows()) static_cast<WindowHost&>(*w).shutdown();
  if (auto* t = static_cast<NotifyIconTray*>(tray())) t->shutdown();
  destroyWindowsAndTray();
  calls_.stop();
  if (stopTimer_ != 0) loop_.cancelTimeout(stopTimer_);
  if (trayWaitTimer_ != 0) loop_.cancelTimeout(trayWaitTimer_);
  markEnded();
  // The job's last handle: Windows ends what is left of its processes.
  if (job_ != nullptr) CloseHandle(job_);
}

base::Error Win32ShellApp::runImpl() {
  if (runError_) return runError_;
  for (const auto& w : windows()) {
    if (runError_) break;
    if (!w->settings().hiddenAtStart) w->show();
  }
  if (runError_) {
    markEnded();
    return runError_;
  }
  showHiddenUnlessTrayShows();
  running_ = true;
  if (!stopRequested_ || windowProcessesRunning()) loop_.run();
  // Every page call has seen the quit's cancelled context; wait for them.
  calls_.stop();
  markEnded();
  return runError_;
}

void Win32ShellApp::markEnded() {
  std::lock_guard lock(ended_->mu);
  ended_->ended = true;
  ended_->cv.notify_all();
}

bool Win32ShellApp::waitUntilEnded(std::chrono::milliseconds timeout) {
  std::unique_lock lock(ended_->mu);
  return ended_->cv.wait_for(lock, timeout, [&] { return ended_->ended; });
}

void Win32ShellApp::failRun(base::Error err) {
  if (!runError_) runError_ = std::move(err);
  // Before the loop runs, runImpl returns the error itself.
  if (running_) quit();
}

void Win32ShellApp::quitBySignal() {
  post([this] {
    if (settings().onQuitSignal) settings().onQuitSignal();
    quit();
  });
}

void Win32ShellApp::endSession() {
  if (!stopped()) {
    if (settings().onQuitSignal) settings().onQuitSignal();
    quit();
  }
  // Once this returns Windows may end the process: the window processes
  // get their time to end first.
  loop_.runUntil([this] { return !windowProcessesRunning(); }, kQuitWait);
}

void Win32ShellApp::showHiddenUnlessTrayShows() {
  const auto& all = windows();
  if (std::none_of(all.begin(), all.end(), [](const auto& w) { return w->settings().hiddenAtStart; })) return;
  trayWaitTimer_ = loop_.addTimeout(timings_.trayWait, [this] {
    trayWaitTimer_ = 0;
    if (stopped() || trayReachable()) return;
    // Hidden in a tray nobody shows, the window could not be reached.
    for (const auto& w : windows()) {
      auto& window = static_cast<WindowHost&>(*w);
      if (!window.alive() || window.visible()) continue;
      base::logf("shell: no notification area shows the icon; showing the window hidden at start");
      window.show();
    }
  });
}

bool Win32ShellApp::windowProcessesRunning() const {
  for (const auto& w : windows()) {
    if (static_cast<WindowHost&>(*w).processRunning()) return true;
  }
  return false;
}

void Win32ShellApp::stopLoopImpl() {
  for (const auto& w : windows()) static_cast<WindowHost&>(*w).shutdown();
  if (auto* t = static_cast<NotifyIconTray*>(tray())) t->shutdown();
  stopRequested_ = true;
  if (!windowProcessesRunning()) {
    loop_.stop();
    return;
  }
  // The loop runs on until the window processes have ended (each one is
  // killed after its own wait), bounded in any case.
  stopTimer_ = loop_.addTimeout(kQuitWait, [this] {
    stopTimer_ = 0;
    loop_.stop();
  });
}

void Win32ShellApp::windowProcessEnded() {
  if (!stopRequested_ || windowProcessesRunning()) return;
  if (stopTimer_ != 0) loop_.cancelTimeout(std::exchange(stopTimer_, 0));
  loop_.stop();
}

void Win32ShellApp::emitToPageImpl(std::string_view name, const json& data) {
  dispatchToUi([this, name = std::string(name), data] {
    for (const auto& w : windows()) static_cast<WindowHost&>(*w).deliverEvent(name, data);
  });
}

std::unique_ptr<Window> Win32ShellApp::newWindowImpl(WindowSettings settings) {
  auto host = std::make_unique<WindowHost>(*this, std::move(settings));
  // A window shown at start gets its process now rather than when the loop
  // runs: the web view's start takes most of the start, and the rest of the
  // application's set-up runs beside it. So does one hidden at start that
  // waits for its window program's answer.
  const WindowSettings& s = host->settings();
  if (s.hiddenAtStart ? static_cast<bool>(s.onFirstProcess) : !running_) host->startProcess();
  return host;
}

std::unique_ptr<Tray> Win32ShellApp::newTrayImpl() { return std::make_unique<NotifyIconTray>(); }

bool Win32ShellApp::trayReachable() const { return tray() != nullptr && tray()->reachable(); }

void Win32ShellApp::windowDestroyed() {
  if (stopped() || destroying_) return;
  for (const auto& w : windows()) {
    if (static_cast<WindowHost&>(*w).alive()) return;
  }
  // The last window closed for good (no hook cancelled): nothing is left to
  // show, so the application quits.
  quit();
}

base::Error Win32Clipboard::setTextImpl(std::string text) {
  if (!app_.onUiThread()) {
    app_.dispatchToUi([this, text = std::move(text)] {
      if (base::Error err = setNow(text)) base::logf("shell: {}", err.message());
    });
    return {};
  }
  return setNow(text);
}

base::Error Win32Clipboard::setNow(const std::string& text) {
  const std::wstring wide = base::widen(text);
  bool open = false;
  for (int i = 0; i < kClipboardTries && !open; ++i) {
    if (i > 0) std::this_thread::sleep_for(kClipboardRetry);
    open = OpenClipboard(loop_.window()) != FALSE;
  }
  if (!open) return base::newError("the clipboard is in use by another program");
  struct Closer {
    ~Closer() { CloseClipboard(); }
  } closer;
  if (!EmptyClipboard()) return base::newError("cannot empty the clipboard: {}", windowsErrorText(GetLastError()));
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (block == nullptr) return base::newError("cannot copy the text: out of memory");
  void* at = GlobalLock(block);
  if (at == nullptr) {
    GlobalFree(block);
    return base::newError("cannot copy the text: out of memory");
  }
  std::copy_n(wide.c_str(), wide.size() + 1, static_cast<wchar_t*>(at));
  GlobalUnlock(block);
  // The clipboard owns the block once it has taken it.
  if (SetClipboardData(CF_UNICODETEXT, block) == nullptr) {
    const DWORD error = GetLastError();
    GlobalFree(block);
    return base::newError("cannot put the text on the clipboard: {}", windowsErrorText(error));
  }
  return {};
}

}  // namespace desktop::shell::win32
