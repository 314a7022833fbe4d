/*
 * Answers the /_sim/ control routes with JSON, reading and changing the simulator's account,
 * clock, faults, request log and connection counts. handle() parses the body once, then tries
 * method and path pairs in turn; the first match answers. load() replaces the account from a named
 * scenario and is also the last step of a reset. mu_ guards only scenario_ here and is held just
 * long enough to copy or set it.
 */
#include "tools/platform-sim/control.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/base/log.h"
#include "tools/platform-sim/scenarios.h"

namespace platformsim {
namespace {

using Json = nlohmann::ordered_json;

Reply json(int status, const Json& value) {
  Reply reply;
  reply.status = status;
  reply.contentType = "application/json";
  reply.body = value.dump(2) + "\n";
  return reply;
}

Reply failure(int status, const std::string& message) { return json(status, Json{{"error", message}}); }

}  // namespace

// The scenario is built first, from the clock's current reading, so an unknown name returns its
// error with the account and scenario_ untouched. Takes mu_ itself, so callers must not hold it.
base::Error Control::load(std::string_view scenario) {
  auto setup = makeScenario(scenario, clock_.now());
  if (!setup) return setup.error();
  account_.load(std::move(*setup));
  std::lock_guard lock(mu_);
  scenario_ = std::string(scenario);
  return {};
}

Json Control::clockJSON() const {
  return Json{{"now", clock_.now().toRFC3339()}, {"mode", SimClock::modeName(clock_.mode())}};
}

Reply Control::handle(std::string_view method, std::string_view path, std::string_view body) {
  Json in = Json::object();
  if (!body.empty()) {
    in = Json::parse(body, nullptr, false);
    // Parsing runs without exceptions and marks bad input as discarded. An empty body skips it and
    // counts as {}, so routes can look up fields without checking for a body.
    if (in.is_discarded()) return failure(400, "the body is not JSON");
  }
  // Reading a field as the wrong type, such as a string in advanceSeconds, throws; the handler at
  // the end turns that into a 400 answer.
  try {
    if (method == "GET" && path == "/_sim/state") {
      Json out;
      {
        std::lock_guard lock(mu_);
        out["scenario"] = scenario_;
      }
      out["clock"] = clockJSON();
      const Json account = account_.stateJSON();
      // The account's fields are placed at the top level, beside scenario and clock, so an account
      // field with one of those names would replace it.
      for (const auto& [key, value] : account.items()) out[key] = value;
      out["faults"] = faults_.toJSON();
      out["requests"] = log_.toJSON();
      return json(200, out);
    }
    if (method == "GET" && path == "/_sim/requests") return json(200, log_.toJSON());
    if (method == "DELETE" && path == "/_sim/requests") {
      log_.clear();
      return json(200, Json::object());
    }
    if (method == "GET" && path == "/_sim/connections") return json(200, connections_.toJSON());
    if (method == "DELETE" && path == "/_sim/connections") {
      connections_.clear();
      return json(200, Json::object());
    }
    if (method == "GET" && path == "/_sim/clock") return json(200, clockJSON());
    if (method == "POST" && path == "/_sim/clock") {
      // The mode is applied before the advance, so one request can switch to manual and step from
      // the reading it froze.
      if (in.contains("mode")) {
        auto mode = SimClock::parseMode(in["mode"].get<std::string>());
        if (!mode) return failure(400, mode.error().message());
        clock_.setMode(*mode);
      }
      if (in.contains("advanceSeconds")) {
        const double seconds = in["advanceSeconds"].get<double>();
        if (seconds < 0) return failure(400, "the clock only moves forward");
        // Fractions of a second are kept: 1.5 becomes 1500000000 nanoseconds, and anything finer
        // is cut off.
        clock_.advance(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
        base::logf("platform-sim: clock advanced by {}s", seconds);
      }
      return json(200, clockJSON());
    }
    if (method == "GET" && path == "/_sim/faults") return json(200, faults_.toJSON());
    if (method == "POST" && path == "/_sim/faults") {
      auto fault = faultFromJSON(in);
      if (!fault) return failure(400, fault.error().message());
      const int id = faults_.add(std::move(*fault));
      base::logf("platform-sim: fault {} added", id);
      return json(200, Json{{"id", id}});
    }
    if (method == "DELETE" && path == "/_sim/faults") {
      faults_.clear();
      return json(200, Json::object());
    }
    if (method == "POST" && path == "/_sim/machine") {
      if (base::Error err = account_.adjustMachine(in)) return failure(400, err.message());
      return json(200, Json::object());
    }
    if (method == "POST" && path == "/_sim/account") {
      // Without the field the route changes nothing and just reports the current setting.
      if (in.contains("issuesActivated")) account_.setIssuesActivated(in["issuesActivated"].get<bool>());
      return json(200, Json{{"issuesActivated", account_.issuesActivated()}});
    }
    if (method == "POST" && path == "/_sim/reset") {
      std::string scenario;
      {
        std::lock_guard lock(mu_);
        // A body without "scenario" reloads the current one. The lock ends with this block because
        // load() below takes the same mutex and would otherwise deadlock.
        scenario = in.value("scenario", scenario_);
      }
      faults_.clear();
      log_.clear();
      connections_.clear();
      // Must come before load(), which builds the scenario from the clock's reading.
      clock_.reset();
      if (base::Error err = load(scenario)) return failure(400, err.message());
      base::logf("platform-sim: reset to scenario {}", scenario);
      return json(200, Json{{"scenario", scenario}, {"clock", clockJSON()}});
    }
  } catch (const nlohmann::json::exception& e) {
    return failure(400, fmt::format("bad request: {}", e.what()));
  }
  // Paths are compared whole, so a known path with another method or a trailing slash also ends
  // here.
  return failure(404, fmt::format("no control route {} {}", method, path));
}

}  // namespace platformsim
