// In the window process: answers the page's bridge requests. Calls go to the
// main process as "call" messages and come back as "reply" messages; the
// clipboard and the page's ready signal are answered here. Toolkit-free; UI
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "apps/desktop/shell/bridge.h"

namespace desktop::shell {

// The answer to a call too large to pass to the main process.
inline constexpr const char* kCallTooLarge = "too large: the call's arguments are more than the application reads at once";

class PageRelay {
 public:
  struct Hooks {
    // Sends a message to the main process; false, with nothing sent, when
    // it is too large for the main process to read.
    std::function<bool(const json&)> send;
    std::function<base::Error(std::string)> setClipboardText;
    // The page asked for events.
    std::function<void()> pageReady;
  };

  explicit PageRelay(Hooks hooks, std::size_t maxInFlight = 64) : hooks_(std::move(hooks)), maxInFlight_(maxInFlight) {}

  // One request text from the page; `reply` runs exactly once: at once, from
  // answer(), or from cancelAll().
  void handle(std::string_view requestText, std::function<void(bridge::Reply)> reply);
  // A "reply" message from the main process; false when it answers no call
  // in flight (an old or made-up id).
  bool answer(const json& message);
  // The main process is gone: every call in flight rejects with `why`, and
  // so does every later one.
  void cancelAll(std::string_view why);
  std::size_t inFlight() const { return pending_.size(); }

 private:
  struct Pending {
    std::uint64_t pageId;
    std::function<void(bridge::Reply)> reply;
  };

  Hooks hooks_;
  std::size_t maxInFlight_;
  std::uint64_t nextId_ = 1;
  std::string closedBecause_;
  std::map<std::uint64_t, Pending> pending_;
};

}  // namespace desktop::shell
