/*
 * Sorts page requests by kind and keeps the calls that wait on the main process. An accepted call
 * goes out through the send hook and stays in pending_ under a fresh id until answer() or
 * cancelAll() takes it out and runs its reply; handle() settles everything else on the spot. Once
 * cancelAll() has filled closedBecause_, new calls are turned away, while clipboard and ready
 * requests are still handled.
 */
#include "apps/desktop/shell/page_relay.h"

#include <utility>
#include <vector>

namespace desktop::shell {

void PageRelay::handle(std::string_view requestText, std::function<void(bridge::Reply)> reply) {
  auto parsed = bridge::parseRequest(requestText);
  if (!parsed) {
    reply(bridge::Reply{true, parsed.error().message()});
    return;
  }
  if (auto* badly = std::get_if<bridge::ParsedBadly>(&*parsed)) {
    reply(bridge::Reply{false, bridge::encodeError(badly->id, badly->message)});
    return;
  }
  auto& request = std::get<bridge::Request>(*parsed);
  if (auto* clip = std::get_if<bridge::ClipboardRequest>(&request)) {
    base::Error err = hooks_.setClipboardText ? hooks_.setClipboardText(std::move(clip->text))
                                              : base::newError("the clipboard is not available");
    reply(bridge::Reply{false, err ? bridge::encodeError(clip->id, err.message()) : bridge::encodeResult(clip->id, nullptr)});
    return;
  }
  if (auto* ready = std::get_if<bridge::ReadyRequest>(&request)) {
    if (hooks_.pageReady) hooks_.pageReady();
    reply(bridge::Reply{false, bridge::encodeResult(ready->id, nullptr)});
    return;
  }
  auto& call = std::get<bridge::CallRequest>(request);
  if (!closedBecause_.empty()) {
    reply(bridge::Reply{false, bridge::encodeError(call.id, closedBecause_)});
    return;
  }
  if (pending_.size() >= maxInFlight_) {
    reply(bridge::Reply{false, bridge::encodeError(call.id, "too many calls in flight, or the application is quitting")});
    return;
  }
  // The page's ids are the page's business: the main process sees ours, so
  // two page loads can never answer each other's calls.
  const std::uint64_t id = nextId_++;
  // Written as ASCII, a page's text may grow several times over: a call
  // that no longer fits a line is answered here.
  if (!hooks_.send(json{{"type", "call"}, {"id", id}, {"name", std::move(call.name)}, {"args", std::move(call.args)}})) {
    // Only name and args were moved from, so call.id still holds. The fresh id is simply skipped,
    // and pending_ has nothing to undo.
    reply(bridge::Reply{false, bridge::encodeError(call.id, kCallTooLarge)});
    return;
  }
  // Stored only after send returns, so the hook must not call answer() for this id from inside
  // itself: the lookup would fail.
  pending_.emplace(id, Pending{call.id, std::move(reply)});
}

bool PageRelay::answer(const json& message) {
  const auto idIt = message.find("id");
  if (idIt == message.end() || !idIt->is_number_unsigned()) return false;
  const auto it = pending_.find(idIt->get<std::uint64_t>());
  if (it == pending_.end()) return false;
  // Taken out before the reply runs, so the callback can start a new call in the freed place.
  Pending pending = std::move(it->second);
  pending_.erase(it);
  const auto okIt = message.find("ok");
  std::string text;
  // Anything but a boolean true, such as a missing ok or the number 1, counts as failure.
  if (okIt != message.end() && okIt->is_boolean() && okIt->get<bool>()) {
    const auto resultIt = message.find("result");
    text = bridge::encodeResult(pending.pageId, resultIt != message.end() ? *resultIt : json(nullptr));
  } else {
    const auto errorIt = message.find("error");
    const bool hasText = errorIt != message.end() && errorIt->is_string() && !errorIt->get_ref<const std::string&>().empty();
    text = bridge::encodeError(pending.pageId, hasText ? errorIt->get<std::string>() : "operation failed");
  }
  pending.reply(bridge::Reply{false, std::move(text)});
  return true;
}

void PageRelay::cancelAll(std::string_view why) {
  // Never left empty, since empty means open. Set before the replies run, so a call started by one
  // of them is rejected at once.
  closedBecause_ = why.empty() ? "the application has closed the connection" : std::string(why);
  // A reply callback may start another call; take the list first.
  std::map<std::uint64_t, Pending> pending;
  pending.swap(pending_);
  for (auto& [id, p] : pending) p.reply(bridge::Reply{false, bridge::encodeError(p.pageId, closedBecause_)});
}

}  // namespace desktop::shell
