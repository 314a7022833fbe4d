/*
 * Simulates one account's machines, their power changes and idle stops, and the issues that warn
 * of those stops, all in memory. No timer runs: a call takes the lock, reads the clock once, and
 * settles every machine up to that moment before it reads or changes anything. Settling replays
 * what fell due since the last call, each event at its own due time, so results do not depend on
 * how often the account is asked. The helpers that take a machine or end in Locked rely on the
 * caller to hold the mutex. The stored records are the source of truth, and machines leave as
 * rendered copies.
 */
#include "tools/platform-sim/account.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

#include "tools/platform-sim/reply.h"

namespace platformsim {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

constexpr std::string_view kCursorPrefix = "cur_";
constexpr std::int32_t kDefaultPageSize = 50;
constexpr std::int32_t kMaxPageSize = 100;

// The number is written in hex, so sequence number 26 gives "cur_1a".
std::string cursorFor(std::uint64_t seq) { return fmt::format("{}{:x}", kCursorPrefix, seq); }

std::optional<std::uint64_t> seqOfCursor(std::string_view cursor) {
  if (!cursor.starts_with(kCursorPrefix)) return std::nullopt;
  cursor.remove_prefix(kCursorPrefix.size());
  std::uint64_t seq = 0;
  auto [end, ec] = std::from_chars(cursor.data(), cursor.data() + cursor.size(), seq, 16);
  // The whole rest has to be one hex number that fits 64 bits: "cur_", "cur_1g" and a number too
  // large are all refused.
  if (ec != std::errc() || end != cursor.data() + cursor.size() || cursor.empty()) return std::nullopt;
  return seq;
}

std::string machineFRN(std::string_view id) { return fmt::format("marlet:Machine({})", id); }
// Built from the machine id alone, so a machine has at most one such issue and later warnings find
// it again.
std::string stoppingSoonId(std::string_view machineId) { return fmt::format("iss-{}-stopping-soon", machineId); }

// Falls back to the machine id when no facts, or no host name among them, are known.
std::string hostnameOf(const SimMachine& m) {
  if (m.record.Facts && !m.record.Facts->Hostname.empty()) return m.record.Facts->Hostname;
  return m.record.Id;
}

// "14:05 UTC": how the warning's message names the stop time.
std::string clockText(const base::Time& t) {
  // Converted first, so the text is in UTC whatever zone t carries. Year, month and day come
  // before the time, and seconds are dropped.
  auto f = t.inUTC().fields();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", f.year, f.month, f.day, f.hour, f.minute);
}

base::Error notFound(std::string_view id) {
  return problem<marlet::MachineNotFoundProblem>(404, fmt::format("machine {} not found", id));
}

nlohmann::ordered_json toJSON(const tamberly::client::Struct& record) {
  nlohmann::ordered_json out;
  // A record that cannot be written becomes a JSON null, so one failure does not spoil the whole
  // state dump.
  if (record.writeJSON(out)) return nullptr;
  return out;
}

// A start or stop under way: the pending attempt, the cloud state it moves
// through and the agent connection it asks for.
void beginPowerAttempt(marlet::Machine& r, std::string_view action, std::string_view cloudState,
                       std::string_view connection, base::Time at) {
  // Replaces the previous attempt as a whole, so no old message is carried over. The outcome stays
  // "pending" until finishTransition sets it; the caller has to set transitionEndsAt, or that
  // never happens.
  marlet::MachinePowerAttempt attempt = marlet::NewMachinePowerAttempt();
  attempt.Action = std::string(action);
  attempt.At = at;
  attempt.Outcome = "pending";
  r.LastPowerAttempt = attempt;
  r.CloudPowerState = std::string(cloudState);
  r.CloudPowerStateAt = at;
  r.DesiredConnectionState = std::string(connection);
}

}  // namespace

void Account::load(AccountSetup setup) {
  std::lock_guard lock(mu_);
  const base::Time now = clock_.now();
  accountName_ = setup.accountName;
  issuesActivated_ = setup.issuesActivated;
  machines_ = std::move(setup.machines);
  issues_ = std::move(setup.issues);
  nextSeq_ = 1;
  // Numbers start at 1 in the order of the setup, so a listing that begins after 0 includes the
  // first issue.
  for (SimIssue& issue : issues_) issue.seq = nextSeq_++;
  for (SimMachine& m : machines_) {
    m.record.AccountName = accountName_;
    // A running machine that came without a stop time gets a full idle period from now. One that
    // brought its own time keeps it.
    if (m.record.CloudPowerState.String() == "running" && !m.transitionEndsAt && m.behaviour.autoStop &&
        !m.autoStopAt) {
      scheduleAutoStop(m, now + kIdleStopAfter, now);
    }
  }
  // The setup may hold times already past; they take effect here and not at the first query.
  settleLocked(now);
}

// Sets or clears the stop time and the first warning together. The warning comes kWarnBefore ahead
// of the stop but not before earliestWarning: if the lead were 10 minutes, a stop at 12:30 would
// warn at 12:20, or at 12:25 when earliestWarning is 12:25.
void Account::scheduleAutoStop(SimMachine& m, base::Time stopAt, base::Time earliestWarning) {
  if (!m.behaviour.autoStop) {
    m.autoStopAt.reset();
    m.nextWarningAt.reset();
    return;
  }
  m.autoStopAt = stopAt;
  m.nextWarningAt = std::max(stopAt - kWarnBefore, earliestWarning);
}

void Account::settleLocked(base::Time now) {
  for (SimMachine& m : machines_) settleMachine(m, now);
}

// Handlers get the event's due time, not now, because later deadlines are counted from it. A start
// that ended at 12:00 begins its idle period at 12:00 even if nobody asks until 14:00, and the
// stop that follows may then be settled in the same call.
void Account::settleMachine(SimMachine& m, base::Time now) {
  enum class Event { Transition, Warning, AutoStop };
  // Each pass applies the earliest due event; a machine has at most a few
  // per span (warnings come every five minutes until the stop).
  for (int guard = 0; guard < 100000; ++guard) {
    std::optional<base::Time> at;
    Event event = Event::Transition;
    // A transition under way hides the idle timer; the two are not weighed against each other.
    if (m.transitionEndsAt) {
      at = m.transitionEndsAt;
    } else if (m.autoStopAt && m.record.CloudPowerState.String() == "running") {
      at = m.autoStopAt;
      event = Event::AutoStop;
      // Strictly earlier, so the stop wins a tie. With reminders every five minutes and a stop at
      // 12:30, warnings at 12:20 and 12:25 are raised, and the next, due at 12:30, gives way to
      // the stop.
      if (m.nextWarningAt && *m.nextWarningAt < *m.autoStopAt) {
        at = m.nextWarningAt;
        event = Event::Warning;
      }
    }
    // An event due exactly now is applied.
    if (!at || *at > now) return;
    switch (event) {
      case Event::Transition:
        // Cleared before it is handled, or the next pass would pick the same event again.
        m.transitionEndsAt.reset();
        finishTransition(m, *at);
        break;
      case Event::Warning:
        raiseStoppingSoon(m, *at);
        m.nextWarningAt = *at + kRemindEvery;
        break;
      case Event::AutoStop:
        resolveStoppingSoon(m, *at, "auto-stop", "the machine was stopped for being idle");
        // Clears the idle timer and sets a transition, which a later pass finishes if its time has
        // passed too.
        beginStop(m, *at);
        break;
    }
  }
}

void Account::finishTransition(SimMachine& m, base::Time at) {
  marlet::Machine& r = m.record;
  // A copy, since the state is overwritten below. States other than "pending" and "stopping" are
  // left as they are.
  const std::string cloud = r.CloudPowerState.String();
  if (cloud == "pending") {
    // The failure text stays in the behaviour, so each later start fails as well until it is
    // emptied. The machine goes back to "stopped" with no idle timer.
    if (!m.behaviour.startFailure.empty()) {
      r.CloudPowerState = "stopped";
      r.CloudPowerStateAt = at;
      r.DesiredConnectionState = "offline";
      if (r.LastPowerAttempt) {
        r.LastPowerAttempt->Outcome = "failed";
        r.LastPowerAttempt->Message = m.behaviour.startFailure;
      }
      return;
    }
    r.CloudPowerState = "running";
    r.CloudPowerStateAt = at;
    r.Online = !m.behaviour.agentOffline;
    if (r.Online) r.OnlineLastSeenAt = at;
    if (r.LastPowerAttempt) r.LastPowerAttempt->Outcome = "succeeded";
    scheduleAutoStop(m, at + kIdleStopAfter, at);
  } else if (cloud == "stopping") {
    r.CloudPowerState = "stopped";
    r.CloudPowerStateAt = at;
    // The last-seen time is stored before Online is cleared; from then on render no longer moves
    // it forward.
    if (r.Online) r.OnlineLastSeenAt = at;
    r.Online = false;
    if (r.LastPowerAttempt) r.LastPowerAttempt->Outcome = "succeeded";
  }
}

// Also used while a start is pending: the new attempt and end time replace those of the start,
// which then never completes. A hold does not outlast the stop.
void Account::beginStop(SimMachine& m, base::Time at) {
  beginPowerAttempt(m.record, "stop", "stopping", "offline", at);
  m.record.Hold.reset();
  m.autoStopAt.reset();
  m.nextWarningAt.reset();
  m.transitionEndsAt = at + m.behaviour.stopTime;
}

// Needs autoStopAt to be set, because the message names that time.
void Account::raiseStoppingSoon(SimMachine& m, base::Time at) {
  const std::string id = stoppingSoonId(m.record.Id);
  const std::string message = fmt::format("{} has been idle and will be stopped at {} unless it is held.",
                                          hostnameOf(m), clockText(*m.autoStopAt));
  // A known issue is reopened, even if it was resolved: the count goes up and the resolution is
  // removed, while its first occurrence and its place in the listing stay.
  if (SimIssue* issue = findIssueLocked(id)) {
    quillard::Issue& r = issue->record;
    r.State = "triggered";
    r.Resolved.reset();
    r.OccurrenceCount += 1;
    r.LastOccurrenceAt = at;
    r.Message = message;
    return;
  }
  SimIssue issue;
  issue.region = m.region;
  // The highest number so far, and the issue goes to the end, which keeps issues_ in the sequence
  // order that paging depends on.
  issue.seq = nextSeq_++;
  quillard::Issue& r = issue.record;
  r = quillard::NewIssue();
  r.AccountName = accountName_;
  r.Id = id;
  r.IssueType = std::string(kStoppingSoon);
  r.Title = "Machine will be stopped for being idle";
  r.Message = message;
  r.Severity = "warning";
  r.Source = "marlet:auto-stop";
  r.State = "triggered";
  r.TargetFRN = machineFRN(m.record.Id);
  r.TargetLabel = hostnameOf(m);
  r.FirstOccurrenceAt = at;
  r.LastOccurrenceAt = at;
  r.OccurrenceCount = 1;
  r.RemindEveryMinutes = std::chrono::duration_cast<minutes>(kRemindEvery).count();
  issues_.push_back(std::move(issue));
}

void Account::resolveStoppingSoon(const SimMachine& m, base::Time at, std::string_view by, std::string_view why) {
  SimIssue* issue = findIssueLocked(stoppingSoonId(m.record.Id));
  // Nothing to do when no warning was raised or it is already resolved, so the first resolution
  // keeps its time and author.
  if (issue == nullptr || issue->record.State != "triggered") return;
  quillard::Attribution who = quillard::NewAttribution();
  who.At = at;
  who.By = std::string(by);
  who.Message = std::string(why);
  quillard::Resolved resolved = quillard::NewResolved();
  resolved.Attribution = who;
  issue->record.Resolved = resolved;
  issue->record.State = "resolved";
}

// Works on a copy, so asking changes nothing stored. An online machine counts as seen at this
// moment, and the planned stop is filled in from the timer only while the machine runs.
marlet::Machine Account::render(const SimMachine& m, base::Time now) const {
  marlet::Machine out = m.record;
  if (out.Online) out.OnlineLastSeenAt = now;
  if (m.autoStopAt && out.CloudPowerState.String() == "running") {
    marlet::MachineAutoStop autoStop = marlet::NewMachineAutoStop();
    autoStop.EstimatedStopAt = *m.autoStopAt;
    out.AutoStop = autoStop;
  } else {
    out.AutoStop.reset();
  }
  return out;
}

// Both region and id have to match, so a machine of another region is reported as not found. The
// pointer refers into machines_ and is for use under the lock.
SimMachine* Account::findLocked(std::string_view region, std::string_view id) {
  for (SimMachine& m : machines_) {
    if (m.region == region && m.record.Id == id) return &m;
  }
  return nullptr;
}

// Looks across all regions; a caller that serves one region has to compare it itself.
SimIssue* Account::findIssueLocked(std::string_view id) {
  for (SimIssue& issue : issues_) {
    if (issue.record.Id == id) return &issue;
  }
  return nullptr;
}

std::vector<marlet::Machine> Account::list(std::string_view region) {
  std::lock_guard lock(mu_);
  const base::Time now = clock_.now();
  settleLocked(now);
  std::vector<marlet::Machine> out;
  for (const SimMachine& m : machines_) {
    if (m.region == region) out.push_back(render(m, now));
  }
  return out;
}

base::Result<marlet::Machine> Account::get(std::string_view region, std::string_view id) {
  std::lock_guard lock(mu_);
  const base::Time now = clock_.now();
  settleLocked(now);
  SimMachine* m = findLocked(region, id);
  if (m == nullptr) return base::fail(notFound(id));
  return render(*m, now);
}

base::Result<StartStop> Account::start(std::string_view region, std::string_view id) {
  std::lock_guard lock(mu_);
  const base::Time now = clock_.now();
  settleLocked(now);
  SimMachine* m = findLocked(region, id);
  if (m == nullptr) return base::fail(notFound(id));
  marlet::Machine& r = m->record;
  // Copied before beginPowerAttempt overwrites the state, because the reply reports both old and
  // new.
  const std::string previous = r.CloudPowerState.String();
  if (previous == "gone") {
    return base::fail(problem<marlet::CloudProviderRejectedProblem>(
        409, fmt::format("the cloud no longer has an instance for machine {}", id)));
  }
  if (previous == "stopping") {
    return base::fail(problem<marlet::CloudProviderRejectedProblem>(
        409, fmt::format("machine {} is stopping; start it once it has stopped", id)));
  }
  // Repeating a start is harmless: the same state comes back twice, and the attempt and its end
  // time stay untouched.
  if (previous == "pending" || previous == "running") return StartStop{previous, previous};
  beginPowerAttempt(r, "start", "pending", "online", now);
  // The state changes when a call settles at or after this time. With a start time of 20 seconds,
  // a query after 19 still sees "pending" and one after 20 sees the outcome.
  m->transitionEndsAt = now + m->behaviour.startTime;
  return StartStop{previous, "pending"};
}

base::Result<StartStop> Account::stop(std::string_view region, std::string_view id) {
  std::lock_guard lock(mu_);
  const base::Time now = clock_.now();
  settleLocked(now);
  SimMachine* m = findLocked(region, id);
  if (m == nullptr) return base::fail(notFound(id));
  const std::string previous = m->record.CloudPowerState.String();
  if (previous == "gone") {
    return base::fail(problem<marlet::CloudProviderRejectedProblem>(
        409, fmt::format("the cloud no longer has an instance for machine {}", id)));
  }
  // A machine that is already stopped or stopping is answered with its present state and no new
  // attempt. A pending start can be stopped.
  if (previous != "pending" && previous != "running") return StartStop{previous, previous};
  resolveStoppingSoon(*m, now, "stop", "the machine was stopped");
  beginStop(*m, now);
  return StartStop{previous, "stopping"};
}

base::Result<marlet::MachineHold> Account::holdIdle(std::string_view region, std::string_view id,
                                                    std::int64_t requested) {
  std::lock_guard lock(mu_);
  const base::Time now = clock_.now();
  settleLocked(now);
  SimMachine* m = findLocked(region, id);
  if (m == nullptr) return base::fail(notFound(id));
  // Checked after the lookup, so an unknown machine gives 404 even when the minutes are bad too.
  if (requested <= 0) {
    return base::fail(problem<marlet::ValidationProblem>(400, "minutes must be a positive number"));
  }
  if (!m->behaviour.holdsAllowed) {
    return base::fail(
        problem<marlet::HoldsNotAllowedProblem>(409, fmt::format("idle holds are not allowed for machine {}", id)));
  }
  if (m->record.CloudPowerState.String() != "running" || m->transitionEndsAt) {
    return base::fail(problem<marlet::HoldsNotAllowedProblem>(
        409, fmt::format("machine {} is not running; only running machines can be held", id)));
  }
  // A longer request is shortened to the cap, not refused; the returned hold tells the caller what
  // was granted.
  const std::int64_t granted = std::min(requested, kHoldCapMinutes);
  marlet::MachineHold hold = marlet::NewMachineHold();
  hold.PlacedAt = now;
  hold.Until = now + minutes(granted);
  m->record.Hold = hold;
  if (m->behaviour.autoStop) {
    // A hold can only move the stop later. With a stop at 12:40, a hold until 12:30 leaves it
    // there and one until 13:00 moves it to 13:00.
    const base::Time stopAt = m->autoStopAt ? std::max(*m->autoStopAt, hold.Until) : hold.Until;
    // A fresh warning no sooner than a minute after the hold was placed.
    scheduleAutoStop(*m, stopAt, now + minutes(1));
  }
  // The warning no longer applies once the machine is held. The same issue is reopened when the
  // next warning falls due.
  resolveStoppingSoon(*m, now, "hold", fmt::format("held until {}", clockText(hold.Until)));
  return hold;
}

base::Error Account::releaseIdleHold(std::string_view region, std::string_view id) {
  std::lock_guard lock(mu_);
  const base::Time now = clock_.now();
  settleLocked(now);
  SimMachine* m = findLocked(region, id);
  if (m == nullptr) return notFound(id);
  // Without a hold this succeeds and leaves the idle timer alone, so repeated releases do not put
  // off the stop.
  if (!m->record.Hold) return {};
  m->record.Hold.reset();
  // Releasing counts as activity: the idle period starts again.
  if (m->record.CloudPowerState.String() == "running" && !m->transitionEndsAt) {
    scheduleAutoStop(*m, now + kIdleStopAfter, now);
  }
  return {};
}

bool Account::issuesActivated() {
  std::lock_guard lock(mu_);
  return issuesActivated_;
}

void Account::setIssuesActivated(bool activated) {
  std::lock_guard lock(mu_);
  // Only the flag changes: issues go on being raised and listed whatever its value.
  issuesActivated_ = activated;
}

base::Result<IssuePage> Account::listIssues(std::string_view region, const std::optional<std::string>& state,
                                            const std::optional<std::string>& cursor,
                                            std::optional<std::int32_t> limit) {
  // The arguments are checked before the lock is taken, as they need no account state. No limit
  // gives 50, and 500 is cut to 100.
  const std::int32_t size = limit.value_or(kDefaultPageSize);
  if (size <= 0) return base::fail(problem<quillard::InvalidIssueProblem>(400, "limit must be positive"));
  const std::size_t pageSize = static_cast<std::size_t>(std::min(size, kMaxPageSize));
  std::uint64_t after = 0;
  // An empty cursor means the first page, like none at all.
  if (cursor && !cursor->empty()) {
    auto seq = seqOfCursor(*cursor);
    if (!seq) return base::fail(problem<quillard::InvalidIssueProblem>(400, "the cursor is not valid"));
    after = *seq;
  }
  std::lock_guard lock(mu_);
  settleLocked(clock_.now());
  IssuePage page;
  std::uint64_t lastSeq = 0;
  for (const SimIssue& issue : issues_) {  // kept in seq order
    if (issue.seq <= after || issue.region != region) continue;
    if (state && !state->empty() && issue.record.State != *state) continue;
    // Reached only when one more matching issue exists, so a cursor is never given for an empty
    // next page. With a page size of 2 and matches 1, 4 and 7, the first page holds 1 and 4 with
    // cursor "cur_4", and the next begins at 7.
    if (page.issues.size() == pageSize) {
      page.nextCursor = cursorFor(lastSeq);
      break;
    }
    page.issues.push_back(issue.record);
    lastSeq = issue.seq;
  }
  return page;
}

base::Result<quillard::Issue> Account::getIssue(std::string_view region, std::string_view id) {
  std::lock_guard lock(mu_);
  settleLocked(clock_.now());
  SimIssue* issue = findIssueLocked(id);
  // An issue of another region gets the same answer as one that does not exist.
  if (issue == nullptr || issue->region != region) {
    return base::fail(problem<quillard::IssueNotFoundProblem>(404, fmt::format("issue {} not found", id)));
  }
  return issue->record;
}

nlohmann::ordered_json Account::stateJSON() {
  std::lock_guard lock(mu_);
  const base::Time now = clock_.now();
  settleLocked(now);
  nlohmann::ordered_json out;
  out["account"] = {{"name", accountName_}, {"issuesActivated", issuesActivated_}};
  auto machines = nlohmann::ordered_json::array();
  auto holds = nlohmann::ordered_json::array();
  for (const SimMachine& m : machines_) {
    nlohmann::ordered_json entry;
    entry["region"] = m.region;
    entry["machine"] = toJSON(render(m, now));
    entry["behaviour"] = {{"autoStop", m.behaviour.autoStop},
                          {"holdsAllowed", m.behaviour.holdsAllowed},
                          {"startFailure", m.behaviour.startFailure},
                          {"agentOffline", m.behaviour.agentOffline},
                          {"startSeconds", m.behaviour.startTime.count()},
                          {"stopSeconds", m.behaviour.stopTime.count()}};
    // Left out when no stop is planned.
    if (m.nextWarningAt && m.autoStopAt) entry["nextWarningAt"] = m.nextWarningAt->toRFC3339();
    machines.push_back(std::move(entry));
    // An expired hold stays on the record until it is released, replaced or ended by a stop, so it
    // is listed with active false.
    if (m.record.Hold) {
      holds.push_back({{"region", m.region},
                       {"machineId", m.record.Id},
                       {"placedAt", m.record.Hold->PlacedAt.toRFC3339()},
                       {"until", m.record.Hold->Until.toRFC3339()},
                       {"active", m.record.Hold->Until > now}});
    }
  }
  out["machines"] = std::move(machines);
  out["holds"] = std::move(holds);
  auto issues = nlohmann::ordered_json::array();
  for (const SimIssue& issue : issues_) {
    issues.push_back({{"region", issue.region}, {"issue", toJSON(issue.record)}});
  }
  out["issues"] = std::move(issues);
  return out;
}

base::Error Account::adjustMachine(const nlohmann::ordered_json& change) {
  // The id is checked here because it is read outside the try block below.
  if (!change.is_object() || !change.contains("id") || !change["id"].is_string()) {
    return base::newError("a machine change needs \"id\"");
  }
  const std::string id = change["id"].get<std::string>();
  std::lock_guard lock(mu_);
  const base::Time now = clock_.now();
  settleLocked(now);
  SimMachine* m = nullptr;
  for (SimMachine& candidate : machines_) {
    // No region is given, so machines of all regions are searched; if an id occurs twice, the last
    // one is taken.
    if (candidate.record.Id == id) m = &candidate;
  }
  if (m == nullptr) return base::newError("no machine {}", id);
  marlet::Machine& r = m->record;
  // The members are applied one after another in this fixed order, not in the order of the JSON.
  try {
    if (change.contains("startFailure")) m->behaviour.startFailure = change["startFailure"].get<std::string>();
    if (change.contains("holdsAllowed")) m->behaviour.holdsAllowed = change["holdsAllowed"].get<bool>();
    if (change.contains("online")) {
      const bool online = change["online"].get<bool>();
      // Remembered for later starts as well, while Online itself can be true only for a running
      // machine. Setting a stopped machine online shows once it has started.
      m->behaviour.agentOffline = !online;
      const bool up = r.CloudPowerState.String() == "running";
      if (r.Online && !(online && up)) r.OnlineLastSeenAt = now;
      r.Online = online && up;
    }
    if (change.contains("gone") && change["gone"].get<bool>()) {
      r.CloudPowerState = "gone";
      r.CloudPowerStateAt = now;
      if (r.Online) r.OnlineLastSeenAt = now;
      r.Online = false;
      r.Hold.reset();
      // With the transition and both timers cleared, settling has nothing left to do for this
      // machine.
      m->transitionEndsAt.reset();
      m->autoStopAt.reset();
      m->nextWarningAt.reset();
    }
    if (change.contains("autoStopInSeconds")) {
      // Comes after the gone step, so a change that asks for both ends in this error.
      if (r.CloudPowerState.String() != "running" || m->transitionEndsAt) {
        return base::newError("machine {} is not running", id);
      }
      // Has to be set first, because scheduleAutoStop clears the times of a machine without
      // auto-stop.
      m->behaviour.autoStop = true;
      scheduleAutoStop(*m, now + seconds(change["autoStopInSeconds"].get<std::int64_t>()), now);
    }
  } catch (const nlohmann::json::exception& e) {
    return base::newError("bad machine change: {}", e.what());
  }
  // Applies what the change made due at once: with zero seconds the warning is not earlier than
  // the stop, so the machine begins to stop here.
  settleLocked(now);
  return {};
}

}  // namespace platformsim
