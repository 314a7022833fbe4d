// The page ↔ native bridge, independent of any toolkit.
//
// The page runtime (/shell/runtime.js) sends each request as one JSON text:
//   {"id": 7, "op": "call", "name": "<full name>", "args": [...]}
//   {"id": 8, "op": "clipboard", "text": "..."}
//   {"id": 9, "op": "ready"}          (the page has subscribed to events)
// and gets one reply text per request:
//   {"id": 7, "ok": true, "result": <json>}
//   {"id": 7, "ok": false, "error": "<the error's text>"}
// A request that cannot be read at all (no id) is refused with a plain
// message instead. Events travel the other way as a script that calls the
// runtime's dispatcher. Every JSON text the native side produces is plain
// ASCII (other characters escaped), with invalid UTF-8 replaced, so it can be
// embedded in a script or a string without further escaping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "apps/desktop/shell/services.h"
#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "pkg/base/result.h"

namespace desktop::shell::bridge {

// Requests larger than this are refused unread.
inline constexpr std::size_t kMaxRequestBytes = 8u << 20;

// The global function the runtime defines for events: (name, data) → void.
inline constexpr std::string_view kEventDispatcher = "__fernhollowShellEvent";

struct CallRequest {
  std::uint64_t id = 0;
  std::string name;
  json args = json::array();
};

struct ClipboardRequest {
  std::uint64_t id = 0;
  std::string text;
};

struct ReadyRequest {
  std::uint64_t id = 0;
};

using Request = std::variant<CallRequest, ClipboardRequest, ReadyRequest>;

// A request whose JSON parsed and carries an id, but whose other fields are
// wrong, still gets a reply by id; ParsedBadly carries that id.
struct ParsedBadly {
  std::uint64_t id = 0;
  std::string message;
};

// Reads one request. Fails (with no id to answer to) when the text is too
// long, not JSON, not an object or has no whole-number id; returns
// ParsedBadly when only the rest is wrong. Any thread.
base::Result<std::variant<Request, ParsedBadly>> parseRequest(std::string_view text);

// JSON text as described above: ASCII only, invalid UTF-8 replaced.
std::string dump(const json& value);

std::string encodeResult(std::uint64_t id, const json& result);
std::string encodeError(std::uint64_t id, std::string_view message);
std::string encodeReply(std::uint64_t id, const base::Result<json>& result);

// The script that delivers one event to the page: it calls the runtime's
// dispatcher when the runtime is loaded and does nothing otherwise.
std::string eventScript(std::string_view name, const json& data);

// The answer to one request: either a reply text for the runtime, or, for a
// request without an id, a plain message the page's promise rejects with.
struct Reply {
  bool refused = false;
  std::string text;
};

// Runs each page call on a thread of its own, so nothing the page asks for
// blocks the UI thread, and joins them all at stop. Thread-safe.
class CallRunner {
 public:
  explicit CallRunner(std::size_t maxInFlight);
  ~CallRunner();
  CallRunner(const CallRunner&) = delete;
  CallRunner& operator=(const CallRunner&) = delete;

  // Starts work on a new thread; false (work not run) once stopped or while
  // maxInFlight calls are running.
  bool start(std::function<void()> work);
  // Refuses new work and waits for the running work to finish. Must not be
  // called from inside work.
  void stop();
  std::size_t inFlight() const;

 private:
  struct Task;
  void reapLocked();

  const std::size_t maxInFlight_;
  mutable std::mutex mu_;
  bool stopped_ = false;
  std::vector<std::shared_ptr<Task>> tasks_;
};

// The toolkit side hands each request to Bridge::handle; the reply comes back
// through the given callback on the UI thread (via postToUi), exactly once,
// unless the bridge is stopped first.
class Bridge {
 public:
  struct Hooks {
    // Runs a function on the UI thread later (never at once on the caller).
    std::function<void(std::function<void()>)> postToUi;
    // Puts text on the clipboard; called on the UI thread.
    std::function<base::Error(std::string)> setClipboardText;
    // The page asked for events; called on the UI thread.
    std::function<void()> pageReady;
  };

  // Every call runs with `calls`, the context that ends when the
  // application quits.
  Bridge(std::shared_ptr<const ServiceRegistry> services, Hooks hooks,
         base::Context calls = base::Context::background(), std::size_t maxInFlight = 32);

  // Called on the UI thread with one request text. Calls run on a worker;
  // clipboard and ready requests are answered on the UI thread.
  void handle(std::string_view requestText, std::function<void(Reply)> reply);

  // Refuses further calls and waits for the running ones to finish; their
  // replies may still be posted but need not run. Any thread but a worker's.
  void stop();
  std::size_t inFlight() const { return runner_.inFlight(); }

 private:
  std::shared_ptr<const ServiceRegistry> services_;
  Hooks hooks_;
  base::Context calls_;
  CallRunner runner_;
};

// Holds events back until the page has said it listens, so an event emitted
// while the page is still loading (a tray click at start) is not lost. UI
// thread only.
class EventGate {
 public:
  explicit EventGate(std::size_t maxQueued = 32) : maxQueued_(maxQueued) {}
  // The script to run now, or empty when the event was queued (the oldest
  // queued event is dropped when the queue is full).
  std::string offer(std::string_view name, const json& data);
  // The page listens: the queued scripts to run now, in order.
  std::vector<std::string> open();
  // A new page is loading: hold events again, keep the queue.
  void close() { open_ = false; }
  bool isOpen() const { return open_; }

 private:
  std::size_t maxQueued_;
  bool open_ = false;
  std::deque<std::string> queued_;
};

}  // namespace desktop::shell::bridge
