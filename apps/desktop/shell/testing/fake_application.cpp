/*
 * Stands in for the toolkit: posted functions wait in a queue guarded by mu_, and either the main
 * loop or drain() takes them out in order. Both run each function after releasing the lock, so it
 * can post more work or stop the loop without deadlocking.
 */
#include "apps/desktop/shell/testing/fake_application.h"

namespace desktop::shell::testing {

bool FakeWindow::requestClose() {
  // Closing again succeeds without running the hooks a second time.
  if (closed_) return true;
  if (!runClosingHooks()) return false;
  closed_ = true;
  shown_ = false;
  return true;
}

std::vector<std::string> FakeClipboard::texts() const {
  std::lock_guard lock(mu_);
  return texts_;
}

base::Error FakeClipboard::setTextImpl(std::string text) {
  std::lock_guard lock(mu_);
  texts_.push_back(std::move(text));
  return {};
}

// Done here because the base destructor runs only after this class's members are gone.
FakeApplication::~FakeApplication() { destroyWindowsAndTray(); }

// Also runs functions posted by the ones it runs, so one that always reposts itself would keep it
// from returning.
std::size_t FakeApplication::drain() {
  std::size_t n = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return n;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
    ++n;
  }
}

std::vector<PageEvent> FakeApplication::pageEvents() const {
  std::lock_guard lock(mu_);
  return pageEvents_;
}

base::Error FakeApplication::runImpl() {
  if (runError_) return runError_;
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return loopDone_ || !queue_.empty(); });
      // Stopping wins over queued work: functions still waiting stay unrun.
      if (loopDone_) return {};
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

void FakeApplication::stopLoopImpl() {
  std::lock_guard lock(mu_);
  loopDone_ = true;
  cv_.notify_all();
}

void FakeApplication::postImpl(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(fn));
  cv_.notify_all();
}

void FakeApplication::emitToPageImpl(std::string_view name, const json& data) {
  std::lock_guard lock(mu_);
  pageEvents_.push_back(PageEvent{std::string(name), data});
}

std::unique_ptr<Window> FakeApplication::newWindowImpl(WindowSettings settings) {
  return std::make_unique<FakeWindow>(std::move(settings));
}

std::unique_ptr<Tray> FakeApplication::newTrayImpl() { return std::make_unique<FakeTray>(); }

}  // namespace desktop::shell::testing
