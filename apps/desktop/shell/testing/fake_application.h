// A headless Application for tests of code that uses the shell: no toolkit,
// no display. Its main loop runs posted functions; windows, tray and
// clipboard record what is done to them; events sent to the page are kept.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "apps/desktop/shell/application.h"

namespace desktop::shell::testing {

class FakeWindow : public Window {
 public:
  explicit FakeWindow(WindowSettings settings) : Window(std::move(settings)), shown_(!this->settings().hiddenAtStart) {}

  // Acts as the window's close button: runs the closing hooks; true when
  // the window closed (no hook cancelled).
  bool requestClose();
  bool closed() const { return closed_; }
  int focusCount() const { return focusCount_; }
  // Acts as the page finishing a load.
  void finishLoad() { runLoadHooks(); }

 protected:
  void showImpl() override { shown_ = !closed_; }
  void focusImpl() override { ++focusCount_; }
  void hideImpl() override { shown_ = false; }
  void closeImpl() override { requestClose(); }
  bool visibleImpl() const override { return shown_; }

 private:
  bool shown_;
  bool closed_ = false;
  int focusCount_ = 0;
};

class FakeTray : public Tray {
 public:
  // Acts as a left click on the entry.
  void click() const { clicked(); }
  void setReachable(bool reachable) { reachable_ = reachable; }

 protected:
  void labelChangedImpl() override {}
  void menuChangedImpl() override {}
  void attentionChangedImpl() override {}
  bool reachableImpl() const override { return reachable_; }

 private:
  bool reachable_ = true;
};

class FakeClipboard : public Clipboard {
 public:
  std::vector<std::string> texts() const;

 protected:
  base::Error setTextImpl(std::string text) override;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> texts_;
};

struct PageEvent {
  std::string name;
  json data;
};

class FakeApplication : public Application {
 public:
  explicit FakeApplication(AppSettings settings = {}) : Application(std::move(settings)) {}
  ~FakeApplication() override;

  // Runs the functions posted so far on the calling thread (meant for the
  // UI thread of a test that does not call run()). Returns how many ran.
  std::size_t drain();
  // Events delivered to the page so far. Any thread.
  std::vector<PageEvent> pageEvents() const;
  FakeWindow& window(std::size_t i) { return static_cast<FakeWindow&>(*windows().at(i)); }
  FakeTray* fakeTray() const { return static_cast<FakeTray*>(tray()); }
  FakeClipboard& fakeClipboard() { return clipboard_; }
  // When set, run() returns this error without running (as with no display).
  void failRun(base::Error err) { runError_ = std::move(err); }

 protected:
  base::Error runImpl() override;
  void stopLoopImpl() override;
  void postImpl(std::function<void()> fn) override;
  void emitToPageImpl(std::string_view name, const json& data) override;
  std::unique_ptr<Window> newWindowImpl(WindowSettings settings) override;
  std::unique_ptr<Tray> newTrayImpl() override;
  Clipboard& clipboardImpl() override { return clipboard_; }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool loopDone_ = false;
  std::vector<PageEvent> pageEvents_;
  base::Error runError_;
  FakeClipboard clipboard_;
};

}  // namespace desktop::shell::testing
