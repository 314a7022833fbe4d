// A window shown by a window process of its own, on Windows: started when
// the window is shown, ended after it has stayed hidden for the grace
// period (while the tray can bring it back), started afresh after it
// crashed. Speaks the window protocol (window_protocol.h) over a pipe pair.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "apps/desktop/shell/win32/ui_loop.h"
#include "apps/desktop/shell/window.h"
#include "apps/desktop/shell/window_protocol.h"

namespace desktop::shell::win32 {

class Win32ShellApp;

class WindowHost final : public Window {
 public:
  WindowHost(Win32ShellApp& app, WindowSettings settings);
  ~WindowHost() override;

  // Sends an event to the page; dropped while no window process runs (a
  // new page reads its state when it loads). UI thread.
  void deliverEvent(std::string_view name, const json& data);
  // Starts the window process without showing the window. UI thread.
  void startProcess() { ensureProcess(); }
  // Asks the window process to end and stops tracking the window (quit).
  // UI thread; idempotent.
  void shutdown();
  bool alive() const { return !closed_; }
  bool processRunning() const { return child_ != nullptr; }
  // The window process's id, 0 when none runs.
  std::uint32_t processId() const;

 protected:
  void showImpl() override;
  void focusImpl() override;
  void hideImpl() override;
  void closeImpl() override;
  bool visibleImpl() const override { return visible_; }

 private:
  struct Child;

  bool ensureProcess();
  bool send(const json& message);
  void onMessage(std::uint64_t generation, json message);
  void onCall(std::uint64_t generation, const json& message);
  void onChannelClosed(std::uint64_t generation, const std::string& why);
  void onExited(std::uint64_t generation);
  void endProcess(const char* why, std::chrono::milliseconds wait);
  void replaceEnding();
  bool prepareShow();
  void startGraceTimer();
  void stopGraceTimer();
  void runClose();
  void answerFirstProcess(base::Error err);

  Win32ShellApp& app_;
  std::unique_ptr<Child> child_;
  std::uint64_t generation_ = 0;
  bool visible_ = false;
  bool minimised_ = false;
  bool closed_ = false;
  bool refused_ = false;  // the window program speaks another protocol
  bool firstProcessAnswered_ = false;
  UiLoop::TimerId graceTimer_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace desktop::shell::win32
