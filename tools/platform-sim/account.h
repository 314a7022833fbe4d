// The simulated account: its machines with their power transitions, idle
// auto-stop, holds and failed starts, and its issues, all moving on the
// simulated clock. Every change is computed lazily: before any read or
// write, each machine catches up on the events due by the clock's reading,
// in time order, so advancing the clock by hours replays what happened.
// One mutex guards everything; every public method may be called from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pkg/base/result.h"
#include "pkg/clients/marlet-sdk/types.h"
#include "pkg/clients/quillard-sdk/types.h"
#include "tools/platform-sim/clock.h"

namespace platformsim {

// Timing of idle auto-stop and its warnings.
inline constexpr auto kIdleStopAfter = std::chrono::minutes(60);
inline constexpr auto kWarnBefore = std::chrono::minutes(10);
inline constexpr auto kRemindEvery = std::chrono::minutes(5);
inline constexpr std::int64_t kHoldCapMinutes = 240;
inline constexpr std::string_view kStoppingSoon = "machine-stopping-soon";

// How a machine behaves, beyond what its record says.
struct MachineBehaviour {
  bool autoStop = true;      // idle auto-stop applies while it runs
  bool holdsAllowed = true;  // HoldIdle is accepted
  std::string startFailure;  // non-empty: every start fails with this message
  bool agentOffline = false;  // the agent does not connect while it runs
  std::chrono::seconds startTime{3};
  std::chrono::seconds stopTime{3};
};

struct SimMachine {
  std::string region;
  marlet::Machine record;  // the wire record; dynamic parts are filled on reading
  MachineBehaviour behaviour;
  // What is due next.
  std::optional<base::Time> transitionEndsAt;  // a pending start or stop completes
  std::optional<base::Time> autoStopAt;        // idle auto-stop (running machines)
  std::optional<base::Time> nextWarningAt;     // next stopping-soon occurrence
};

struct SimIssue {
  std::string region;
  std::uint64_t seq = 0;  // creation order: the feed's order and its cursor
  quillard::Issue record;
};

// What a scenario sets up.
struct AccountSetup {
  std::string accountName = "demo";
  bool issuesActivated = true;
  std::vector<SimMachine> machines;
  std::vector<SimIssue> issues;
};

struct IssuePage {
  std::vector<quillard::Issue> issues;
  std::optional<std::string> nextCursor;
};

struct StartStop {
  std::string previous;
  std::string current;
};

class Account {
 public:
  explicit Account(SimClock& clock) : clock_(clock) {}

  // Replaces the whole account (machines in running state get their
  // auto-stop schedule from the current reading).
  void load(AccountSetup setup);

  // Machine service. Errors are problem records (ProblemError).
  std::vector<marlet::Machine> list(std::string_view region);
  base::Result<marlet::Machine> get(std::string_view region, std::string_view id);
  base::Result<StartStop> start(std::string_view region, std::string_view id);
  base::Result<StartStop> stop(std::string_view region, std::string_view id);
  base::Result<marlet::MachineHold> holdIdle(std::string_view region, std::string_view id, std::int64_t minutes);
  base::Error releaseIdleHold(std::string_view region, std::string_view id);

  // Issues service.
  bool issuesActivated();
  void setIssuesActivated(bool activated);
  // Issues of the region in creation order, optionally of one state; the
  // cursor is the previous page's nextCursor. Errors: InvalidIssueProblem.
  base::Result<IssuePage> listIssues(std::string_view region, const std::optional<std::string>& state,
                                     const std::optional<std::string>& cursor, std::optional<std::int32_t> limit);
  base::Result<quillard::Issue> getIssue(std::string_view region, std::string_view id);

  // Control: the whole state as JSON, and changes a test may make to one
  // machine ({"id", "online", "gone", "startFailure", "autoStopInSeconds",
  // "holdsAllowed"}); errors name what was wrong.
  nlohmann::ordered_json stateJSON();
  base::Error adjustMachine(const nlohmann::ordered_json& change);

 private:
  void settleLocked(base::Time now);
  void settleMachine(SimMachine& m, base::Time now);
  void finishTransition(SimMachine& m, base::Time at);
  void beginStop(SimMachine& m, base::Time at);
  void scheduleAutoStop(SimMachine& m, base::Time stopAt, base::Time earliestWarning);
  void raiseStoppingSoon(SimMachine& m, base::Time at);
  void resolveStoppingSoon(const SimMachine& m, base::Time at, std::string_view by, std::string_view why);
  marlet::Machine render(const SimMachine& m, base::Time now) const;
  SimMachine* findLocked(std::string_view region, std::string_view id);
  SimIssue* findIssueLocked(std::string_view id);

  SimClock& clock_;
  std::mutex mu_;
  std::string accountName_ = "demo";
  bool issuesActivated_ = true;
  std::vector<SimMachine> machines_;
  std::vector<SimIssue> issues_;
  std::uint64_t nextSeq_ = 1;
};

}  // namespace platformsim
