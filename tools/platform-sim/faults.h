// Faults injected into the service answers for tests: added and cleared over
// the control endpoint, matched per operation, optionally for a number of
// requests only. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pkg/base/result.h"

namespace platformsim {

enum class FaultKind {
  Latency,           // wait latencyMs, then answer normally
  ServerError,       // a 5xx status with an HTML body
  WrongContentType,  // the normal body as "application/json"
  Reset,             // drop the connection without an answer
  Throttle,          // ThrottledProblem, status 429, with retryAfterMs
  Blackhole,         // read the request, never answer; hold the connection until cleared
  Trickle,           // the normal answer, one byte every intervalMs
  Endless,           // a never-ending body with the operation's output media type
};

struct Fault {
  int id = 0;
  FaultKind kind = FaultKind::Latency;
  // Which requests: empty means any.
  std::string service;    // "marlet", "quillard"
  std::string resource;   // package-unique name, "Machine"
  std::string operation;  // "List"
  int latencyMs = 0;
  int status = 503;
  std::optional<std::int64_t> retryAfterMs;
  int intervalMs = 100;  // trickle: time between two bytes
  int remaining = -1;  // requests left to affect; -1 is every request
  std::uint64_t clearing = 0;  // Faults' clear count when the fault was taken

  bool matches(std::string_view svc, std::string_view res, std::string_view op) const;
};

std::string_view faultKindName(FaultKind kind);

// Reads {"kind": "latency"|"server-error"|"wrong-content-type"|"reset"|
// "throttle"|"blackhole"|"trickle"|"endless", "service", "resource",
// "operation", "latencyMs", "status", "retryAfterMs", "intervalMs", "times"}.
base::Result<Fault> faultFromJSON(const nlohmann::ordered_json& in);
nlohmann::ordered_json faultToJSON(const Fault& fault);

class Faults {
 public:
  // Adds a fault and gives its id.
  int add(Fault fault);
  void clear();
  // The faults that apply to one request (each used up by one count), in
  // the order they were added.
  std::vector<Fault> take(std::string_view service, std::string_view resource, std::string_view operation);
  nlohmann::ordered_json toJSON() const;

  // Blocks until the faults are cleared after a fault was taken (its
  // `clearing`), until release(), or for at most `limit`; true when it
  // ended for one of the first two.
  bool holdUntilCleared(std::uint64_t clearing, std::chrono::milliseconds limit);
  // Sleeps `delay` unless release() comes first; false once released.
  bool pause(std::chrono::milliseconds delay);
  // Ends every hold and pause for good: the server is stopping.
  void release();
  bool released() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Fault> faults_;
  int nextId_ = 1;
  std::uint64_t clearings_ = 0;
  bool released_ = false;
};

}  // namespace platformsim
