/*
 * Turns the page's JSON requests into service calls, clipboard writes or a ready signal, and
 * encodes the answers. Bridge::handle parses on the caller's thread and replies before it returns,
 * except for a call that was started: that runs on its own thread, which hands the encoded reply
 * to postToUi. CallRunner keeps those threads in a list under a mutex, and an atomic flag in each
 * task tells when its thread can be joined. EventGate stands apart from this path and holds event
 * scripts until the page listens.
 */
#include "apps/desktop/shell/bridge.h"

#include <fmt/format.h>

#include <atomic>
#include <utility>

#include "apps/desktop/shell/json_envelope.h"
#include "pkg/base/json_nesting.h"

namespace desktop::shell::bridge {

namespace {

base::Result<std::variant<Request, ParsedBadly>> refuse(std::string text) {
  return base::fail(base::newError("malformed bridge request: {}", text));
}

std::variant<Request, ParsedBadly> bad(std::uint64_t id, std::string text) {
  return ParsedBadly{id, "malformed bridge request: " + std::move(text)};
}

}  // namespace

base::Result<std::variant<Request, ParsedBadly>> parseRequest(std::string_view text) {
  if (text.size() > kMaxRequestBytes) return refuse(fmt::format("longer than {} bytes", kMaxRequestBytes));
  // Refused before it is built: copying and writing a parsed value recurse
  // once per level.
  if (!base::jsonNestsWithin(text)) {
    const std::string why = fmt::format("nested deeper than {} levels", base::kMaxJsonNesting);
    // The id is looked for without building the document, so a request that is too deep can still
    // be answered by id when one is found.
    if (const Envelope envelope = peekEnvelope(text, "op"); envelope.id) return bad(*envelope.id, why);
    return refuse(why);
  }
  // With exceptions off, bad JSON comes back as a discarded value, which has to be tested before
  // any other use.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return refuse("not JSON");
  if (!doc.is_object()) return refuse("not an object");
  const auto idIt = doc.find("id");
  // The id is settled before the other fields because every later error is answered with it. A
  // value of 7 passes; -1, 1.5 and "1" do not.
  if (idIt == doc.end() || !idIt->is_number_unsigned()) return refuse("no whole-number id");
  const auto id = idIt->get<std::uint64_t>();

  const auto opIt = doc.find("op");
  if (opIt == doc.end() || !opIt->is_string()) return bad(id, "no op");
  const auto& op = opIt->get_ref<const std::string&>();
  if (op == "call") {
    const auto nameIt = doc.find("name");
    if (nameIt == doc.end() || !nameIt->is_string()) return bad(id, "call without a name");
    CallRequest call{id, nameIt->get<std::string>(), json::array()};
    // Missing or null args leave the empty list set above, so the operation is handed an array in
    // every case.
    if (const auto argsIt = doc.find("args"); argsIt != doc.end() && !argsIt->is_null()) {
      if (!argsIt->is_array()) return bad(id, "call arguments are not a list");
      call.args = std::move(*argsIt);
    }
    return Request{std::move(call)};
  }
  if (op == "clipboard") {
    const auto textIt = doc.find("text");
    if (textIt == doc.end() || !textIt->is_string()) return bad(id, "clipboard request without text");
    return Request{ClipboardRequest{id, textIt->get<std::string>()}};
  }
  if (op == "ready") return Request{ReadyRequest{id}};
  return bad(id, "unknown op");
}

std::string dump(const json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
}

std::string encodeResult(std::uint64_t id, const json& result) {
  return dump(json{{"id", id}, {"ok", true}, {"result", result}});
}

std::string encodeError(std::uint64_t id, std::string_view message) {
  return dump(json{{"id", id}, {"ok", false}, {"error", std::string(message)}});
}

std::string encodeReply(std::uint64_t id, const base::Result<json>& result) {
  if (result) return encodeResult(id, *result);
  std::string text = result.error().message();
  // A rejected promise with an empty text helps nobody.
  if (text.empty()) text = "operation failed";
  return encodeError(id, text);
}

std::string eventScript(std::string_view name, const json& data) {
  // dump() yields ASCII JSON, which is a valid JavaScript expression, so the
  // page's own text can never break out of the two arguments.
  return fmt::format("globalThis.{0}&&globalThis.{0}({1},{2});", kEventDispatcher, dump(json(std::string(name))),
                     dump(data));
}

// ---- CallRunner ----------------------------------------------------------

struct CallRunner::Task {
  std::thread thread;
  std::atomic<bool> done{false};
};

CallRunner::CallRunner(std::size_t maxInFlight) : maxInFlight_(maxInFlight) {}

CallRunner::~CallRunner() { stop(); }

// The caller must hold mu_. The flag is set after the work has returned, so the join here waits
// only for the thread's last steps.
void CallRunner::reapLocked() {
  std::erase_if(tasks_, [](const std::shared_ptr<Task>& t) {
    if (!t->done.load(std::memory_order_acquire)) return false;
    t->thread.join();
    return true;
  });
}

bool CallRunner::start(std::function<void()> work) {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  // Finished tasks stay in the list until someone joins them, so they are reaped before the count;
  // otherwise they would use up the limit.
  reapLocked();
  if (tasks_.size() >= maxInFlight_) return false;
  auto task = std::make_shared<Task>();
  // The thread only touches its own Task, which the list keeps alive until
  // it is joined.
  task->thread = std::thread([work = std::move(work), t = task.get()] {
    // An exception that escapes from work would end the process, as with any std::thread function.
    work();
    t->done.store(true, std::memory_order_release);
  });
  tasks_.push_back(std::move(task));
  return true;
}

void CallRunner::stop() {
  std::vector<std::shared_ptr<Task>> running;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    // The list is taken out under the lock and joined after it is released, so start and inFlight
    // do not block while calls finish. Since stopped_ is set in the same step, no task can be
    // added behind the swap.
    running.swap(tasks_);
  }
  for (auto& t : running) t->thread.join();
}

std::size_t CallRunner::inFlight() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  // A finished task that is not yet reaped counts as 0, so this can be lower than the size of the
  // list.
  for (const auto& t : tasks_) n += t->done.load(std::memory_order_acquire) ? 0 : 1;
  return n;
}

// ---- Bridge --------------------------------------------------------------

Bridge::Bridge(std::shared_ptr<const ServiceRegistry> services, Hooks hooks, base::Context calls,
               std::size_t maxInFlight)
    : services_(std::move(services)), hooks_(std::move(hooks)), calls_(std::move(calls)), runner_(maxInFlight) {}

void Bridge::handle(std::string_view requestText, std::function<void(Reply)> reply) {
  auto parsed = parseRequest(requestText);
  if (!parsed) {
    reply(Reply{true, parsed.error().message()});
    return;
  }
  if (auto* badly = std::get_if<ParsedBadly>(&*parsed)) {
    reply(Reply{false, encodeError(badly->id, badly->message)});
    return;
  }
  auto& request = std::get<Request>(*parsed);
  if (auto* clip = std::get_if<ClipboardRequest>(&request)) {
    // A missing hook becomes an ordinary error reply, so the page's request is still answered.
    base::Error err = hooks_.setClipboardText ? hooks_.setClipboardText(std::move(clip->text))
                                              : base::newError("the clipboard is not available");
    reply(Reply{false, err ? encodeError(clip->id, err.message()) : encodeResult(clip->id, nullptr)});
    return;
  }
  if (auto* ready = std::get_if<ReadyRequest>(&request)) {
    if (hooks_.pageReady) hooks_.pageReady();
    reply(Reply{false, encodeResult(ready->id, nullptr)});
    return;
  }
  auto& call = std::get<CallRequest>(request);
  const std::uint64_t id = call.id;
  // The reply callback is shared so that it survives a refused start.
  auto shared = std::make_shared<std::function<void(Reply)>>(std::move(reply));
  // The closure copies what it needs and does not capture the bridge, and the posted function
  // holds only the callback and the text. A reply still waiting in the UI queue can therefore run
  // after the bridge is gone.
  const bool started = runner_.start([services = services_, post = hooks_.postToUi, ctx = calls_,
                                      call = std::move(call), shared] {
    std::string text = encodeReply(call.id, services->call(call.name, call.args, ctx));
    post([shared, text = std::move(text)]() mutable { (*shared)(Reply{false, std::move(text)}); });
  });
  // A refused start destroys the closure unrun, and this answer is given directly on the caller's
  // thread.
  if (!started) (*shared)(Reply{false, encodeError(id, "too many calls in flight, or the application is quitting")});
}

void Bridge::stop() { runner_.stop(); }

// ---- EventGate -----------------------------------------------------------

std::string EventGate::offer(std::string_view name, const json& data) {
  // The script is built even when it is going to wait, so the queue holds finished text and later
  // changes to data do not affect it.
  std::string script = eventScript(name, data);
  if (open_) return script;
  // With a limit of 0 the size test below would hold for an empty queue, and pop_front on an empty
  // deque is undefined.
  if (maxQueued_ == 0) return {};
  if (queued_.size() >= maxQueued_) queued_.pop_front();
  queued_.push_back(std::move(script));
  return {};
}

std::vector<std::string> EventGate::open() {
  open_ = true;
  std::vector<std::string> out(std::make_move_iterator(queued_.begin()), std::make_move_iterator(queued_.end()));
  // Emptying the queue keeps a later open from delivering the same events twice.
  queued_.clear();
  return out;
}

}  // namespace desktop::shell::bridge
