/*
 * Turns JSON into checked faults and back, and keeps the list that requests draw from. A fault
 * passes the checks of faultFromJSON, gets its id in add, and is then copied out by take for each
 * request it matches, which also uses up its count. One mutex guards the list, the clear count and
 * the release flag. Threads waiting in holdUntilCleared or pause sleep on one condition variable,
 * which clear and release notify after changing that state.
 */
#include "tools/platform-sim/faults.h"

#include <nlohmann/json.hpp>

namespace platformsim {
namespace {

struct KindName {
  FaultKind kind;
  std::string_view name;
};
constexpr KindName kKinds[] = {{FaultKind::Latency, "latency"},
                               {FaultKind::ServerError, "server-error"},
                               {FaultKind::WrongContentType, "wrong-content-type"},
                               {FaultKind::Reset, "reset"},
                               {FaultKind::Throttle, "throttle"},
                               {FaultKind::Blackhole, "blackhole"},
                               {FaultKind::Trickle, "trickle"},
                               {FaultKind::Endless, "endless"}};

}  // namespace

bool Fault::matches(std::string_view svc, std::string_view res, std::string_view op) const {
  // Both -1 and a positive count pass; a count of 0 matches nothing.
  return remaining != 0 && (service.empty() || service == svc) && (resource.empty() || resource == res) &&
         (operation.empty() || operation == op);
}

std::string_view faultKindName(FaultKind kind) {
  for (const KindName& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "unknown";
}

base::Result<Fault> faultFromJSON(const nlohmann::ordered_json& in) {
  if (!in.is_object()) return base::fail(base::newError("a fault is a JSON object"));
  Fault fault;
  try {
    // A missing key gives the default, while a key of the wrong type throws and ends in the catch
    // below. A missing kind becomes the empty string, which is no known name and is refused.
    const std::string kind = in.value("kind", std::string());
    bool known = false;
    for (const KindName& k : kKinds) {
      if (k.name == kind) {
        fault.kind = k.kind;
        known = true;
      }
    }
    if (!known) {
      return base::fail(base::newError(
          "unknown fault kind \"{}\" (latency, server-error, wrong-content-type, reset, throttle, blackhole, "
          "trickle, endless)", kind));
    }
    fault.service = in.value("service", std::string());
    fault.resource = in.value("resource", std::string());
    fault.operation = in.value("operation", std::string());
    fault.latencyMs = in.value("latencyMs", 0);
    fault.status = in.value("status", 503);
    if (in.contains("retryAfterMs")) fault.retryAfterMs = in["retryAfterMs"].get<std::int64_t>();
    fault.intervalMs = in.value("intervalMs", 100);
    fault.remaining = in.value("times", -1);
  } catch (const nlohmann::json::exception& e) {
    return base::fail(base::newError("bad fault: {}", e.what()));
  }
  // The status is checked for this kind only, since other kinds do not show or need it in their
  // JSON.
  if (fault.kind == FaultKind::ServerError && (fault.status < 500 || fault.status > 599)) {
    return base::fail(base::newError("a server-error fault needs a 5xx status"));
  }
  if (fault.latencyMs < 0 || fault.latencyMs > 60000) {
    return base::fail(base::newError("latencyMs must lie between 0 and 60000"));
  }
  if (fault.intervalMs < 1 || fault.intervalMs > 60000) {
    return base::fail(base::newError("intervalMs must lie between 1 and 60000"));
  }
  // Lets -1 and positive counts through, so an explicit "times" of -1 means the same as leaving it
  // out.
  if (fault.remaining == 0 || fault.remaining < -1) return base::fail(base::newError("times must be positive"));
  return fault;
}

nlohmann::ordered_json faultToJSON(const Fault& fault) {
  nlohmann::ordered_json out = {{"id", fault.id}, {"kind", faultKindName(fault.kind)}};
  if (!fault.service.empty()) out["service"] = fault.service;
  if (!fault.resource.empty()) out["resource"] = fault.resource;
  if (!fault.operation.empty()) out["operation"] = fault.operation;
  if (fault.kind == FaultKind::Latency) out["latencyMs"] = fault.latencyMs;
  if (fault.kind == FaultKind::ServerError) out["status"] = fault.status;
  if (fault.kind == FaultKind::Trickle) out["intervalMs"] = fault.intervalMs;
  if (fault.retryAfterMs) out["retryAfterMs"] = *fault.retryAfterMs;
  if (fault.remaining >= 0) out["remaining"] = fault.remaining;
  return out;
}

int Faults::add(Fault fault) {
  std::lock_guard lock(mu_);
  // Replaces whatever id the caller set. The counter goes on after clear, so ids of cleared faults
  // are not given out again.
  fault.id = nextId_++;
  faults_.push_back(std::move(fault));
  return faults_.back().id;
}

void Faults::clear() {
  {
    std::lock_guard lock(mu_);
    faults_.clear();
    // Waiters compare this count instead of looking at the list, so a fault added right after the
    // clear cannot keep them waiting.
    ++clearings_;
  }
  changed_.notify_all();
}

bool Faults::holdUntilCleared(std::uint64_t clearing, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // If clear ran between take and this call, the counts already differ and the wait returns at
  // once; waiting for the notification alone would miss it.
  return changed_.wait_for(lock, limit, [&] { return released_ || clearings_ != clearing; });
}

bool Faults::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  // The wait gives true when released, hence the negation. A clear also wakes this thread, but the
  // condition is still false and it sleeps on for the rest of the delay.
  return !changed_.wait_for(lock, delay, [&] { return released_; });
}

void Faults::release() {
  {
    std::lock_guard lock(mu_);
    // Nothing sets this back, so later holds and pauses return at once too.
    released_ = true;
  }
  changed_.notify_all();
}

bool Faults::released() const {
  std::lock_guard lock(mu_);
  return released_;
}

std::vector<Fault> Faults::take(std::string_view service, std::string_view resource, std::string_view operation) {
  std::lock_guard lock(mu_);
  std::vector<Fault> out;
  for (Fault& f : faults_) {
    if (!f.matches(service, resource, operation)) continue;
    // With "times" 2 the first request gets a copy with 1 left and the second a copy with 0; the
    // fault is then erased and a third request finds nothing. A count of -1 is never lowered.
    if (f.remaining > 0) --f.remaining;
    out.push_back(f);
    out.back().clearing = clearings_;
  }
  // Erasing waits until the loop is over, because removing elements inside it would invalidate its
  // iterators.
  std::erase_if(faults_, [](const Fault& f) { return f.remaining == 0; });
  return out;
}

nlohmann::ordered_json Faults::toJSON() const {
  std::lock_guard lock(mu_);
  auto out = nlohmann::ordered_json::array();
  for (const Fault& f : faults_) out.push_back(faultToJSON(f));
  return out;
}

}  // namespace platformsim
