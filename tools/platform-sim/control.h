// The control endpoint for tests, "https://localhost:PORT/_sim/...": JSON in
// and out. It reads the state (machines, holds, issues, faults, recent
// requests with their signature verdicts, connections per host), sets faults, advances the clock,
// changes a machine or the account, and resets to a scenario. The state
// shows no access key, key identifier or secret; requests show the profile
// whose key signed them.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/platform-sim/account.h"
#include "tools/platform-sim/clock.h"
#include "tools/platform-sim/connections.h"
#include "tools/platform-sim/faults.h"
#include "tools/platform-sim/reply.h"
#include "tools/platform-sim/request_log.h"

namespace platformsim {

class Control {
 public:
  Control(Account& account, SimClock& clock, Faults& faults, RequestLog& log, ConnectionCounter& connections,
          std::string scenario)
      : account_(account),
        clock_(clock),
        faults_(faults),
        log_(log),
        connections_(connections),
        scenario_(std::move(scenario)) {}

  // Loads the named scenario into the account at the clock's reading.
  base::Error load(std::string_view scenario);

  // Answers one control request; `path` starts with "/_sim/".
  Reply handle(std::string_view method, std::string_view path, std::string_view body);

 private:
  nlohmann::ordered_json clockJSON() const;

  Account& account_;
  SimClock& clock_;
  Faults& faults_;
  RequestLog& log_;
  ConnectionCounter& connections_;
  std::mutex mu_;  // guards scenario_
  std::string scenario_;
};

}  // namespace platformsim
