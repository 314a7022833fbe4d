/*
 * Builds the starting accounts from fixed data, with times counted back or forward from the `now`
 * it is given. makeScenario picks a builder by name: demo writes its machines and issues out one
 * by one, fleetOf derives them from an index. Both start each machine from the defaults that
 * machine fills in and then override what sets it apart, so an override has to come after that
 * call.
 */
#include "tools/platform-sim/scenarios.h"

#include <fmt/format.h>

namespace platformsim {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The specs below are filled by position, so the field order matters: swapping region and cloud,
// for example, would still compile and give wrong machines.
struct MachineSpec {
  std::string id;
  std::string hostname;
  std::string region = "us-east-2";
  std::string cloud = "stopped";
  bool online = false;
  std::string awsRegion;  // empty: GCP zone or none
  std::string gcpZone;
};

SimMachine machine(const MachineSpec& spec, const base::Time& now) {
  SimMachine m;
  m.region = spec.region;
  marlet::Machine& r = m.record;
  r = marlet::NewMachine();
  r.Id = spec.id;
  r.Status = "enrolled";
  r.AgentVersion = "1.8.2";
  // Times in the record are cut to whole seconds, while times outside it, such as autoStopAt of
  // m-build-02, may keep the fraction of `now`.
  r.EnrolledAt = (now - days(30)).truncateToSeconds();
  r.CloudPowerState = spec.cloud;
  r.CloudPowerStateAt = (now - hours(2)).truncateToSeconds();
  // Any cloud state but "running" gives "offline" here, which is why the machine that is still
  // starting overrides it in demo.
  r.DesiredConnectionState = spec.cloud == "running" ? "online" : "offline";
  r.Online = spec.online;
  r.OnlineLastSeenAt = (now - hours(2)).truncateToSeconds();
  marlet::MachineFacts facts = marlet::NewMachineFacts();
  facts.Hostname = spec.hostname;
  facts.MachineId = spec.id;
  facts.Os = "linux";
  facts.Arch = "amd64";
  facts.AgentVersion = "1.8.2";
  // AWS wins if a spec names both clouds. With neither, as for m-kiosk-10, the facts have no cloud
  // part and CloudAccountId stays as NewMachine made it.
  if (!spec.awsRegion.empty()) {
    marlet::MachineFactsAWS aws = marlet::NewMachineFactsAWS();
    aws.AccountId = "123456789012";
    // Takes the last six characters of the id: "m-web-01" gives "i-0web-01". The size check keeps
    // the subtraction from wrapping around for a shorter id, where substr would throw.
    aws.InstanceId = "i-0" + spec.id.substr(spec.id.size() > 6 ? spec.id.size() - 6 : 0);
    aws.InstanceType = "t3.large";
    aws.Region = spec.awsRegion;
    aws.AvailabilityZone = spec.awsRegion + "b";
    facts.Aws = aws;
    r.CloudAccountId = "ca-aws-demo";
  } else if (!spec.gcpZone.empty()) {
    marlet::MachineFactsGCP gcp = marlet::NewMachineFactsGCP();
    // The same with three characters: "m-etl-05" gives "4815162342-05".
    gcp.InstanceId = "4815162342" + spec.id.substr(spec.id.size() > 3 ? spec.id.size() - 3 : 0);
    gcp.InstanceName = spec.hostname;
    gcp.ProjectId = "demo-project";
    gcp.Zone = spec.gcpZone;
    facts.Gcp = gcp;
    r.CloudAccountId = "ca-gcp-demo";
  }
  r.Facts = facts;
  // The last octet comes from the length of the id, 10 + 8 = 18 for "m-web-01", and stays within
  // 10 to 209. Ids of equal length share an address, so it can't be used to tell machines apart.
  if (spec.cloud == "running") r.PublicIp = fmt::format("203.0.113.{}", 10 + spec.id.size() % 200);
  return m;
}

// The message is left unset unless one is passed; demo passes one just for the failed start.
marlet::MachinePowerAttempt attempt(std::string action, std::string outcome, const base::Time& at,
                                    std::optional<std::string> message = std::nullopt) {
  marlet::MachinePowerAttempt a = marlet::NewMachinePowerAttempt();
  a.Action = std::move(action);
  a.Outcome = std::move(outcome);
  a.At = at.truncateToSeconds();
  a.Message = std::move(message);
  return a;
}

// Each issue starts as "triggered", and Acked is not touched here, so an acknowledged issue needs
// its Ack added by the caller.
SimIssue issue(std::string region, std::string id, std::string type, std::string title, std::string severity,
               std::string targetFRN, std::string targetLabel, const base::Time& first, const base::Time& last,
               int count, std::optional<std::string> message) {
  SimIssue out;
  out.region = std::move(region);
  quillard::Issue& r = out.record;
  r = quillard::NewIssue();
  r.AccountName = "demo";
  r.Id = std::move(id);
  r.IssueType = std::move(type);
  r.Title = std::move(title);
  r.Severity = std::move(severity);
  r.Source = "platform";
  r.State = "triggered";
  r.TargetFRN = std::move(targetFRN);
  r.TargetLabel = std::move(targetLabel);
  r.FirstOccurrenceAt = first.truncateToSeconds();
  r.LastOccurrenceAt = last.truncateToSeconds();
  r.OccurrenceCount = count;
  r.Message = std::move(message);
  return out;
}

AccountSetup demo(const base::Time& now) {
  AccountSetup s;
  // Running, online, auto-stop an hour out.
  s.machines.push_back(machine({"m-web-01", "web-01", "us-east-2", "running", true, "us-east-2", ""}, now));
  // Running and idle: auto-stop in eight minutes, so its stopping-soon issue is open.
  {
    SimMachine m = machine({"m-build-02", "build-runner", "us-east-2", "running", true, "us-east-2", ""}, now);
    m.autoStopAt = now + minutes(8);
    // Two minutes ago is ten minutes before the stop at `now` + 8, so the warning is already due
    // when the account starts.
    m.nextWarningAt = now - minutes(2);
    s.machines.push_back(std::move(m));
  }
  // Stopped after a stop yesterday.
  {
    SimMachine m = machine({"m-db-03", "db-03", "us-east-2", "stopped", false, "us-east-2", ""}, now);
    m.record.LastPowerAttempt = attempt("stop", "succeeded", now - days(1));
    s.machines.push_back(std::move(m));
  }
  // Starting: a slow start under way.
  {
    SimMachine m = machine({"m-gpu-04", "gpu-04", "us-east-2", "pending", false, "us-east-2", ""}, now);
    m.record.LastPowerAttempt = attempt("start", "pending", now - seconds(5));
    // Replaces the default of two hours ago, so that the state is as old as the attempt that
    // caused it.
    m.record.CloudPowerStateAt = (now - seconds(5)).truncateToSeconds();
    m.record.DesiredConnectionState = "online";
    m.behaviour.startTime = seconds(120);
    // Must agree with the lines above: a start of 120 seconds that began 5 seconds ago has 115
    // left.
    m.transitionEndsAt = now + seconds(115);
    s.machines.push_back(std::move(m));
  }
  // Stopping: a slow stop under way.
  {
    // Still online while it stops. The empty AWS region together with a zone selects the GCP
    // facts.
    SimMachine m = machine({"m-etl-05", "etl-05", "us-east-2", "stopping", true, "", "us-east4-a"}, now);
    m.record.LastPowerAttempt = attempt("stop", "pending", now - seconds(5));
    m.record.CloudPowerStateAt = (now - seconds(5)).truncateToSeconds();
    m.behaviour.stopTime = seconds(120);
    m.transitionEndsAt = now + seconds(115);
    s.machines.push_back(std::move(m));
  }
  // Disconnected: the cloud says running, the agent is not connected.
  {
    SimMachine m = machine({"m-agent-06", "ci-agent-06", "us-east-2", "running", false, "us-east-2", ""}, now);
    // The offline agent is set twice, in the record through the spec and in the behaviour; fleetOf
    // does the same for its disconnected machines.
    m.behaviour.agentOffline = true;
    m.record.OnlineLastSeenAt = (now - minutes(47)).truncateToSeconds();
    s.machines.push_back(std::move(m));
  }
  // Gone: the cloud no longer has the instance.
  {
    SimMachine m = machine({"m-legacy-07", "legacy-07", "us-east-2", "gone", false, "us-east-2", ""}, now);
    m.record.OnlineLastSeenAt = (now - days(3)).truncateToSeconds();
    s.machines.push_back(std::move(m));
  }
  // Stopped, its last start failed; every start fails the same way.
  {
    // One string serves the past attempt and the behaviour, so a new start fails with the very
    // text the record already shows.
    const std::string why = "InsufficientInstanceCapacity: no g5.xlarge capacity in us-east-2b";
    SimMachine m = machine({"m-flaky-08", "flaky-08", "us-east-2", "stopped", false, "us-east-2", ""}, now);
    m.record.LastPowerAttempt = attempt("start", "failed", now - minutes(20), why);
    m.behaviour.startFailure = why;
    s.machines.push_back(std::move(m));
  }
  // Running with an idle hold for two more hours (GCP facts: location is the zone).
  {
    SimMachine m = machine({"m-analytics-09", "analytics-09", "us-east-2", "running", true, "", "us-east4-b"}, now);
    marlet::MachineHold hold = marlet::NewMachineHold();
    hold.PlacedAt = (now - hours(1)).truncateToSeconds();
    hold.Until = (now + hours(2)).truncateToSeconds();
    m.record.Hold = hold;
    // Taken from the hold instead of computed again, so the auto-stop falls on the same whole
    // second as the hold's end, with its warning kWarnBefore earlier.
    m.autoStopAt = hold.Until;
    m.nextWarningAt = hold.Until - kWarnBefore;
    s.machines.push_back(std::move(m));
  }
  // A machine whose account forbids holds (no auto-stop either).
  {
    SimMachine m = machine({"m-kiosk-10", "kiosk-10", "us-east-2", "running", true, "", ""}, now);
    m.behaviour.autoStop = false;
    m.behaviour.holdsAllowed = false;
    s.machines.push_back(std::move(m));
  }
  // The "work" profile's region.
  s.machines.push_back(machine({"m-nyc-11", "nyc-dev-11", "ljnyc", "running", true, "", ""}, now));
  s.machines.push_back(machine({"m-nyc-12", "nyc-batch-12", "ljnyc", "stopped", false, "", ""}, now));

  // The target and its label are plain text. Nothing here checks them against the machines above,
  // so renaming a machine means changing its issues by hand.
  s.issues.push_back(issue("us-east-2", "iss-disk-db-03", "disk-space-low", "Disk almost full", "warning",
                           "marlet:Machine(m-db-03)", "db-03", now - days(2), now - hours(5), 3,
                           "The root volume of db-03 is 93% full. Grow the volume or remove old files."));
  // The one demo issue with an empty severity and no message.
  s.issues.push_back(issue("us-east-2", "iss-agent-06", "agent-update-available", "Agent update available", "",
                           "marlet:Machine(m-agent-06)", "ci-agent-06", now - days(4), now - days(4), 1,
                           std::nullopt));
  {
    SimIssue billing = issue("us-east-2", "iss-budget-demo", "budget-threshold", "Monthly budget 80% used",
                             "critical", "billing:Account(demo)", "demo account", now - hours(20), now - hours(20),
                             1, "Spending this month reached 80% of the budget you set.");
    quillard::Ack ack = quillard::NewAck();
    quillard::Attribution who = quillard::NewAttribution();
    // Acknowledged an hour after it was raised. The state stays "triggered", so the issue is
    // acknowledged and open at the same time.
    who.At = (now - hours(19)).truncateToSeconds();
    who.By = "ops@example.com";
    ack.Attribution = who;
    billing.record.Acked = ack;
    s.issues.push_back(std::move(billing));
  }
  s.issues.push_back(issue("ljnyc", "iss-nyc-oom", "oom-kill", "Process killed for lack of memory", "warning",
                           "marlet:Machine(m-nyc-11)", "nyc-dev-11", now - hours(3), now - hours(1), 2,
                           "The kernel killed java (pid 4242) on nyc-dev-11."));
  return s;
}

// `count` machines in us-east-2 (running, stopped, gone, some disconnected;
// no auto-stop) with 600 open issues on the first thousand.
AccountSetup fleetOf(int count, const base::Time& now) {
  AccountSetup s;
  static const char* const kStates[] = {"running", "stopped", "running", "stopped", "gone"};
  // The width depends on the fleet so that ids sort as text in number order: the first machine is
  // m-0001 of 1,000 and m-00001 of 10,000.
  const int digits = count > 9999 ? 5 : 4;
  for (int i = 1; i <= count; ++i) {
    // The index starts at 1, so machine 1 is stopped and machine 5 takes the first entry. Each run
    // of five has two running, two stopped and one gone.
    const std::string cloud = kStates[i % 5];
    // Odd machines get AWS facts, even ones GCP. A running machine whose number divides by 7 is
    // offline: m-0007 is one, as 7 % 5 = 2 is "running", but machine 14 is "gone" and doesn't
    // count as disconnected.
    SimMachine m = machine({fmt::format("m-{:0{}}", i, digits), fmt::format("node-{:0{}}", i, digits), "us-east-2",
                            cloud, cloud == "running" && i % 7 != 0, i % 2 ? "us-east-2" : "",
                            i % 2 ? "" : "us-east4-c"},
                           now);
    m.behaviour.autoStop = false;  // keeps the number of open issues fixed
    if (cloud == "running" && i % 7 == 0) m.behaviour.agentOffline = true;
    s.machines.push_back(std::move(m));
  }
  for (int i = 1; i <= 600; ++i) {
    // With i up to 600 the targets are machines 2 to 601, one issue each, and the remainder keeps
    // them within the first thousand. The ids must use the same digits as the machines.
    const int target = (i % 1000) + 1;
    // Counting hours for the first occurrence and minutes for the last keeps them in order. Issue
    // 3 is a warning, first seen 3 hours ago, last 3 minutes ago, with a count of 1 + 3 = 4.
    s.issues.push_back(issue("us-east-2", fmt::format("iss-{:04}", i), "agent-update-available",
                             "Agent update available", i % 3 ? "info" : "warning",
                             fmt::format("marlet:Machine(m-{:0{}})", target, digits),
                             fmt::format("node-{:0{}}", target, digits),
                             now - hours(i), now - minutes(i), 1 + i % 4, fmt::format("Issue number {}.", i)));
  }
  return s;
}

}  // namespace

const std::vector<std::string>& scenarioNames() {
  // Kept in step by hand with the comparisons in makeScenario and with the list in its error text.
  static const std::vector<std::string> names = {"demo", "empty", "not-activated", "large", "huge"};
  return names;
}

base::Result<AccountSetup> makeScenario(std::string_view name, const base::Time& now) {
  if (name == "demo") return demo(now);
  if (name == "empty") return AccountSetup{};
  if (name == "not-activated") {
    AccountSetup s = demo(now);
    // The demo's issues stay in the setup; just the flag differs.
    s.issuesActivated = false;
    return s;
  }
  if (name == "large") return fleetOf(1000, now);
  if (name == "huge") return fleetOf(10000, now);
  return base::fail(base::newError("unknown scenario \"{}\" (demo, empty, not-activated, large, huge)", name));
}

}  // namespace platformsim
