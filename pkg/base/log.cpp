#include "pkg/base/log.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "pkg/base/quote.h"

namespace base {

namespace {

struct CaptureSink {
  std::mutex mutex;
  std::vector<std::string> lines;
};

// The live captures, innermost last. Lines go to the innermost one.
struct Captures {
  std::mutex mutex;
  std::vector<std::shared_ptr<CaptureSink>> stack;
};

Captures& captures() {
  static Captures instance;
  return instance;
}

// Each line goes to the C runtime's standard error, descriptor 2 as it is at
// that moment (spdlog's own stderr sink on Windows writes to the OS handle it
// saw first, so a later redirection of descriptor 2 would not see the lines).
class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  void flush_() override { std::fflush(stderr); }
};

// Never destroyed, so that lines logged while static objects are torn down
// at exit still reach standard error.
spdlog::logger& processLogger() {
  static spdlog::logger* const logger = [] {
    auto* made = new spdlog::logger("process", std::make_shared<StderrSink>());
    // Lines end in "\n" alone: spdlog's own ending is "\r\n" on Windows,
    // where the C runtime's text mode turns "\n" into "\r\n" once more.
    made->set_formatter(
        std::make_unique<spdlog::pattern_formatter>("%Y/%m/%d %H:%M:%S %v", spdlog::pattern_time_type::local, "\n"));
    made->set_level(spdlog::level::info);
    made->flush_on(spdlog::level::info);
    return made;
  }();
  return *logger;
}

std::string oneLine(std::string_view text) {
  std::string line(text);
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return line;
}

// Values with spaces, quotes, "=" or control characters are quoted so that
// a line splits back into its attributes.
std::string attrValue(const std::string& value) {
  const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7F && c != '"' && c != '=';
  });
  return plain ? value : quote(value);
}

class DiscardLogger : public StructuredLogger {
 public:
  bool debugEnabled() const override { return false; }
  void debug(std::string_view, const std::vector<LogAttr>&) override {}
};

class FunctionLogger : public StructuredLogger {
 public:
  explicit FunctionLogger(std::function<void(std::string)> sink) : sink_(std::move(sink)) {}
  bool debugEnabled() const override { return true; }
  void debug(std::string_view message, const std::vector<LogAttr>& attrs) override {
    std::string line = "DEBUG ";
    line += message;
    for (const LogAttr& attr : attrs) {
      line += ' ';
      line += attr.key;
      line += '=';
      line += attrValue(attr.value);
    }
    sink_(oneLine(line));
  }

 private:
  std::function<void(std::string)> sink_;
};

}  // namespace

struct ScopedLogCapture::State : CaptureSink {};

void logLine(std::string_view text) {
  std::string line = oneLine(text);
  {
    Captures& c = captures();
    std::lock_guard lock(c.mutex);
    if (!c.stack.empty()) {
      auto& state = *c.stack.back();
      std::lock_guard stateLock(state.mutex);
      state.lines.push_back(std::move(line));
      return;
    }
  }
  processLogger().log(spdlog::level::info, spdlog::string_view_t(line.data(), line.size()));
}

ScopedLogCapture::ScopedLogCapture() : state_(std::make_shared<State>()) {
  Captures& c = captures();
  std::lock_guard lock(c.mutex);
  c.stack.push_back(state_);
}

ScopedLogCapture::~ScopedLogCapture() {
  Captures& c = captures();
  std::lock_guard lock(c.mutex);
  std::erase(c.stack, state_);
}

std::vector<std::string> ScopedLogCapture::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

std::shared_ptr<StructuredLogger> discardLogger() {
  static const std::shared_ptr<StructuredLogger> logger = std::make_shared<DiscardLogger>();
  return logger;
}

std::shared_ptr<StructuredLogger> functionLogger(std::function<void(std::string)> sink) {
  return std::make_shared<FunctionLogger>(std::move(sink));
}

}  // namespace base
