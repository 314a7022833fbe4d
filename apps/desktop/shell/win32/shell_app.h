// The application object on Win32: the UI thread's message loop (ui_loop.h),
// the tray as a NotifyIconTray, the windows as hosts of window processes
// (window_host.h), the clipboard, and the quit that a console's Ctrl-C or
// close and the session's end start. Internal to win32/: the rest of the
// program sees the neutral interfaces (platform.h).
#pragma once

#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "apps/desktop/shell/application.h"
#include "apps/desktop/shell/bridge.h"
#include "apps/desktop/shell/window_timings.h"
#include "apps/desktop/shell/win32/console_quit.h"
#include "apps/desktop/shell/win32/ui_loop.h"

namespace desktop::shell::win32 {

// The system clipboard, set from this process: Windows keeps the text after
// the process that set it has ended, so no window process is needed.
class Win32Clipboard final : public Clipboard {
 public:
  explicit Win32Clipboard(Application& app, const UiLoop& loop) : app_(app), loop_(loop) {}

 protected:
  // On the UI thread it answers; from another it posts and answers at once
  // (a failure is logged).
  base::Error setTextImpl(std::string text) override;

 private:
  base::Error setNow(const std::string& text);
  Application& app_;
  const UiLoop& loop_;
};

class Win32ShellApp final : public Application {
 public:
  explicit Win32ShellApp(AppSettings settings);
  ~Win32ShellApp() override;

  UiLoop& loop() { return loop_; }
  // Queues fn for the loop; dropped if the application is gone by then. Any thread.
  void post(std::function<void()> fn) { loop_.post(std::move(fn)); }
  // <this program's folder>\<settings().windowProgram>[.exe], resolved at start.
  const std::wstring& windowProgram() const { return windowProgram_; }
  const WindowTimings& timings() const { return timings_; }
  // The job the window processes join (nullptr when Windows refused one).
  HANDLE windowJob() const { return job_; }
  // Runs a page call; false when it could not start (too many in flight, or
  // quitting). Any thread.
  bool startCall(std::function<void()> work) { return calls_.start(std::move(work)); }

  // A tray entry exists and the notification area shows it. UI thread.
  bool trayReachable() const;
  // From a window whose close went through.
  void windowDestroyed();
  // From a window host whose process has ended (the quit waits for them).
  void windowProcessEnded();
  // The loop has not run yet: a window process started now is the start's.
  bool starting() const { return !running_; }
  // The window shown at start could not be: run() ends with `err`. UI thread.
  void failRun(base::Error err);
  // The quit a console event or the session's end starts: onQuitSignal,
  // then quit, on the UI thread. Any thread.
  void quitBySignal();
  // Set once run() is over (or the quit ended before it ran): a console
  // close waits for it. Any thread.
  bool waitUntilEnded(std::chrono::milliseconds timeout);

 protected:
  base::Error runImpl() override;
  void stopLoopImpl() override;
  void postImpl(std::function<void()> fn) override { loop_.post(std::move(fn)); }
  void emitToPageImpl(std::string_view name, const json& data) override;
  std::unique_ptr<Window> newWindowImpl(WindowSettings settings) override;
  std::unique_ptr<Tray> newTrayImpl() override;
  Clipboard& clipboardImpl() override { return clipboard_; }

 private:
  struct Ended {
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
  };

  bool windowProcessesRunning() const;
  void showHiddenUnlessTrayShows();
  void markEnded();
  // The session is ending: quit now and wait (bounded) for the window
  // processes, before Windows ends this process.
  void endSession();

  UiLoop loop_;
  std::wstring windowProgram_;
  WindowTimings timings_;
  HANDLE job_ = nullptr;
  base::Error runError_;
  bool running_ = false;
  bool stopRequested_ = false;
  bool destroying_ = false;
  UiLoop::TimerId stopTimer_ = 0;
  UiLoop::TimerId trayWaitTimer_ = 0;
  std::shared_ptr<Ended> ended_ = std::make_shared<Ended>();
  std::unique_ptr<ConsoleQuit> console_;
  Win32Clipboard clipboard_;
  bridge::CallRunner calls_{32};
};

}  // namespace desktop::shell::win32
