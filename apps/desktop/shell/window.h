// One web-view window of the application. Windows are made by
// Application::newWindow and live as long as the application.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pkg/base/error.h"

namespace desktop::shell {

struct WindowSettings {
  std::string name;   // "main"; also the toolkit's widget name
  std::string title;  // "Fernhollow"
  int width = 800;
  int height = 600;
  std::string url = "/";  // a path of the application's own origin
  bool hiddenAtStart = false;
  // Called once, on the UI thread, with what became of this window's first
  // window process: no error once its hello named this program's protocol,
  // else why it cannot be used (another protocol, it ended before its hello,
  // it could not start). A window hidden at start then gets a process of its
  // own for the answer, ended once it has answered.
  std::function<void(base::Error)> onFirstProcess = {};
};

// Handed to closing hooks; a hook that calls cancel() keeps the window alive.
class ClosingEvent {
 public:
  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }

 private:
  bool cancelled_ = false;
};

// Every method is for the UI thread (the thread that made the application),
// including from tray and menu actions; other threads post through
// Application::dispatchToUi.
class Window {
 public:
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const WindowSettings& settings() const { return settings_; }

  // Maps the window (restoring it when minimised); does not raise it.
  void show() { showImpl(); }
  // Raises the window and gives it the keyboard focus.
  void focus() { focusImpl(); }
  // Hides the window; the page and its state stay. When no tray entry is
  // reachable (no tray, or no tray host on the desktop), the window is
  // minimised instead, so the user can always get it back.
  void hide() { hideImpl(); }
  // Asks the window to close, as its close button does: the closing hooks
  // run and may cancel; an uncancelled close destroys the window.
  void close() { closeImpl(); }
  bool visible() const { return visibleImpl(); }

  // Registers a hook that runs, in registration order, when the window is
  // asked to close (close button, the desktop's close command, close()).
  void onClosing(std::function<void(ClosingEvent&)> hook) { closingHooks_.push_back(std::move(hook)); }
  // Registers a hook that runs each time the page finishes loading.
  void onLoadFinished(std::function<void()> hook) { loadHooks_.push_back(std::move(hook)); }

 protected:
  explicit Window(WindowSettings settings) : settings_(std::move(settings)) {}

  virtual void showImpl() = 0;
  virtual void focusImpl() = 0;
  virtual void hideImpl() = 0;
  virtual void closeImpl() = 0;
  virtual bool visibleImpl() const = 0;

  // For backends: runs the closing hooks; true when the close may go on.
  bool runClosingHooks();
  void runLoadHooks();

 private:
  WindowSettings settings_;
  std::vector<std::function<void(ClosingEvent&)>> closingHooks_;
  std::vector<std::function<void()>> loadHooks_;
};

}  // namespace desktop::shell
