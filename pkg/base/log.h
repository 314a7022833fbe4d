// Logging. The process log writes one line per event to standard error with
// a local "YYYY/MM/DD HH:MM:SS " prefix; it is safe to use from any thread.
// Debug lines of the service runtime go to a StructuredLogger instead, which
// discards them unless one is configured.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

// Writes one line to the process log. Line breaks inside the text are
// replaced by spaces so one event stays one line.
void logLine(std::string_view text);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

// While alive, routes process-log lines (without their time prefix) to a
// sink instead of standard error. Meant for tests; captures nest.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  std::vector<std::string> lines() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One attribute of a structured log event.
struct LogAttr {
  std::string key;
  std::string value;
};

// The structured logger interface of the runtime's debug lines.
class StructuredLogger {
 public:
  virtual ~StructuredLogger() = default;
  virtual bool debugEnabled() const = 0;
  virtual void debug(std::string_view message, const std::vector<LogAttr>& attrs) = 0;
};

// A logger that discards everything (the default everywhere).
std::shared_ptr<StructuredLogger> discardLogger();

// A logger that writes "DEBUG message key=value ..." lines to a function;
// for tests and for switching debug output on by hand.
std::shared_ptr<StructuredLogger> functionLogger(std::function<void(std::string)> sink);

}  // namespace base
