/*
 * Checks how records are read from JSON, written back and turned into errors. Most tests go
 * through decode(), which runs two readers over the same text and compares their records, and
 * encode(), which gives the exact text to compare. Together they pin down which members are left
 * out when written, what a missing member reads as, and how a value of the wrong kind is reported.
 * The tests share no changing state, only the constant kMachine document.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/clients/marlet-sdk/types.h"
#include "tamberly-runtime/client/struct.h"

namespace marlet {
namespace {

namespace tc = tamberly::client;

// Meant for literals known to be valid, as a parse error is not looked at here.
base::Time at(std::string_view text) { return base::Time::parseRFC3339(text).value(); }

// Decodes through the document reader and the one-pass reader, which must agree.
template <class T>
T decode(std::string_view json) {
  // Each reader fills a record of its own, so a member that one of them misses can't be hidden by
  // what the other has stored.
  T record = T();
  base::Error err = tc::decodeJSON(record, json);
  EXPECT_FALSE(err) << err.message();
  T onePass = T();
  base::Error passErr = onePass.readJSONText(json);
  EXPECT_FALSE(passErr) << passErr.message();
  EXPECT_TRUE(onePass == record) << "one-pass reading differs for " << json;
  return record;
}

// A failed encoding is recorded and gives "", which is never valid JSON, so a caller that parses
// or compares it fails too.
std::string encode(const tc::Struct& record) {
  auto json = tc::encodeJSON(record);
  EXPECT_TRUE(json) << json.error().message();
  return json.value_or("");
}

// The gaps matter as much as the members: desiredConnectionState, the volume's growability and the
// warden's status are missing so that their defaults show. The null interface, the time offset,
// the fractional second and futureField each have checks below that depend on them.
constexpr std::string_view kMachine = R"({
  "accountName": "acme",
  "agentVersion": "1.14.2",
  "autoStop": {"estimatedStopAt": "2024-05-01T18:30:00Z"},
  "cloudPowerState": "running",
  "cloudPowerStateAt": "2024-05-01T12:00:03.25Z",
  "enrolledAt": "2024-01-15T09:12:44+02:00",
  "facts": {"hostname": "build-7", "machineId": "abc", "aws": {"accountId": "1234", "instanceId": "i-07", "region": "us-east-2"}},
  "hold": {"placedAt": "2024-05-01T11:00:00Z", "until": "2024-05-01T15:00:00Z"},
  "id": "m-7",
  "lastPowerAttempt": {"action": "start", "at": "2024-05-01T12:00:00Z", "message": "quota", "outcome": "failed"},
  "networkInterfaces": [{"name": "eth0", "addresses": [{"address": "10.0.0.7", "family": "inet", "prefixLength": 24}]}, null],
  "online": true,
  "publicIp": "3.14.15.92",
  "volumes": [{"mountpoint": "/", "sizeGiB": 100, "usedPercent": 41.5}],
  "wardens": [{"wardenType": "idle-stop"}],
  "futureField": {"ignored": [1, 2, 3]}
})";

TEST(Machine, ReadsNestedRecordsAndAppliesDefaults) {
  Machine m = decode<Machine>(kMachine);
  EXPECT_EQ(m.GetId(), "m-7");
  EXPECT_EQ(m.GetCloudPowerState(), MachineCloudPowerStateRunning);
  EXPECT_EQ(m.GetDesiredConnectionState(), MachineConnectionStateOnline) << "missing member takes its default";
  // Times compare as instants: 09:12:44 at +02:00 is 07:12:44Z. The offset is kept beside the
  // instant, as 2 * 3600 = 7200 seconds.
  EXPECT_EQ(m.GetEnrolledAt(), at("2024-01-15T07:12:44Z"));
  EXPECT_EQ(m.GetEnrolledAt().offsetSeconds(), 7200) << "the offset read is kept";
  ASSERT_NE(m.GetFacts(), nullptr);
  ASSERT_NE(m.GetFacts()->GetAws(), nullptr);
  EXPECT_EQ(m.GetFacts()->GetAws()->GetInstanceId(), "i-07");
  // Three ways to be absent appear here: an optional text without a value, a null pointer for a
  // record, and false for a boolean such as oomKill.
  EXPECT_FALSE(m.GetFacts()->GetAws()->GetAvailabilityZone().has_value());
  EXPECT_EQ(m.GetFacts()->GetGcp(), nullptr);
  ASSERT_NE(m.GetLastPowerAttempt(), nullptr);
  EXPECT_EQ(m.GetLastPowerAttempt()->GetOutcome(), MachinePowerOutcomeFailed);
  EXPECT_EQ(m.GetLastPowerAttempt()->GetMessage(), std::optional<std::string>("quota"));
  ASSERT_EQ(m.GetNetworkInterfaces().size(), 2u);
  EXPECT_EQ(m.GetNetworkInterfaces()[0]->GetAddresses()[0]->GetPrefixLength(), 24);
  EXPECT_FALSE(m.GetNetworkInterfaces()[1]) << "a null entry stays null";
  EXPECT_EQ(m.GetVolumes()[0]->GetGrowability(), MachineVolumeGrowabilityUnknown) << "nested defaults apply too";
  // The document gives only wardenType, so converged is the default.
  EXPECT_EQ(m.GetWardens()[0]->GetStatus(), WardenStatusConverged);
  EXPECT_TRUE(m.GetOnline());
  EXPECT_FALSE(m.GetOomKill());
  EXPECT_FALSE(m.GetShutdownReportedAt().has_value());
}

TEST(Machine, RoundTripsAndLeavesDefaultsAndEmptiesOut) {
  Machine m = decode<Machine>(kMachine);
  // decode() needs both readers to accept the written text as well, so this covers more than the
  // comparison below.
  Machine back = decode<Machine>(encode(m));
  EXPECT_TRUE(back == m);

  // ordered_json keeps the members in the order of the text. The plain json type sorts its keys,
  // and the is_sorted check below would then pass for any order.
  auto written = nlohmann::ordered_json::parse(encode(m));
  EXPECT_FALSE(written.contains("desiredConnectionState")) << "equal to its default";
  EXPECT_FALSE(written.contains("futureField"));
  EXPECT_FALSE(written.contains("status")) << "empty text";
  // The time is written with the offset it was read with, not converted to UTC.
  EXPECT_EQ(written["enrolledAt"], "2024-01-15T09:12:44+02:00");
  EXPECT_EQ(written["cloudPowerStateAt"], "2024-05-01T12:00:03.25Z");
  EXPECT_EQ(written["networkInterfaces"][1], nullptr);
  std::vector<std::string> keys;
  for (const auto& item : written.items()) keys.push_back(item.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << "members are written in schema order";

  Machine fresh = NewMachine();
  EXPECT_EQ(fresh.GetCloudPowerState(), MachineCloudPowerStateUnknown);
  EXPECT_EQ(fresh.GetDesiredConnectionState(), MachineConnectionStateOnline);
  // An unset enrolledAt is still written, as the zero time, whereas members equal to their default
  // are left out.
  EXPECT_EQ(encode(fresh), R"({"enrolledAt":"0001-01-01T00:00:00Z"})");
  fresh.SetDesiredConnectionState(MachineConnectionStateOffline);
  // The state also takes text that is none of the named constants, and writes it unchanged.
  fresh.SetCloudPowerState(std::string("custom-state"));
  EXPECT_EQ(encode(fresh),
            R"({"cloudPowerState":"custom-state","desiredConnectionState":"offline","enrolledAt":"0001-01-01T00:00:00Z"})");
}

TEST(MachinePowerAttempt, OnlyAtGivesUnknownsAndAbsentMessage) {
  auto attempt = decode<MachinePowerAttempt>(R"({"at":"2024-05-01T12:00:00Z"})");
  EXPECT_EQ(attempt.GetAction(), MachinePowerActionUnknown);
  EXPECT_EQ(attempt.GetOutcome(), MachinePowerOutcomeUnknown);
  EXPECT_FALSE(attempt.GetMessage().has_value());
  // Members that read as unknown or absent are not written back, so the text equals the input.
  EXPECT_EQ(encode(attempt), R"({"at":"2024-05-01T12:00:00Z"})");
  attempt.SetOutcome(MachinePowerOutcomePending);
  EXPECT_EQ(encode(attempt), R"({"at":"2024-05-01T12:00:00Z","outcome":"pending"})");
  EXPECT_EQ(attempt.GetOutcome().Optional(), std::optional<MachinePowerOutcome>(MachinePowerOutcomePending));
}

// Compares whole texts, so an extra member, a missing one or a different order fails the row.
TEST(OperationRecords, EncodeTheWireFormsTheServiceExpects) {
  struct Row {
    const char* name;
    std::string got, want;
  };
  // minutes is never set here and is left out when written. The copy for hold60 is taken before
  // SetMinutes, so hold0 keeps that state.
  MachineHoldIdleInput hold0;
  hold0.Id = "m-7";
  MachineHoldIdleInput hold60 = hold0;
  hold60.SetMinutes(60);
  MachineStartInput start;
  start.Id = "m-7";
  MachineMetricsQueryInput query;
  // To stays unset on purpose: the expected text still carries it, as the zero time.
  query.MachineId = "m-7";
  query.From = at("2024-05-01T10:00:00.5Z");
  const Row rows[] = {
      {"empty list input", encode(NewMachineListInput()), "{}"},
      {"hold of 0 minutes", encode(hold0), R"({"id":"m-7"})"},
      {"hold of 60 minutes", encode(hold60), R"({"id":"m-7","minutes":60})"},
      {"start", encode(start), R"({"id":"m-7"})"},
      {"unset and set times", encode(query), R"({"from":"2024-05-01T10:00:00.5Z","machineId":"m-7","to":"0001-01-01T00:00:00Z"})"},
      {"empty output", encode(NewMachineReleaseIdleHoldOutput()), "{}"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.got, row.want) << row.name;
}

TEST(OperationRecords, StartAndStopAnswersWithoutStatesReadUnknown) {
  // A missing member, an empty text and a null all have to read as unknown.
  for (std::string_view body : {"{}", R"({"currentState":"","previousState":null})"}) {
    auto started = decode<MachineStartOutput>(body);
    EXPECT_EQ(started.GetCurrentState(), MachineCloudPowerStateUnknown) << body;
    EXPECT_EQ(started.GetPreviousState(), MachineCloudPowerStateUnknown) << body;
    auto stopped = decode<MachineStopOutput>(body);
    EXPECT_EQ(stopped.GetCurrentState(), MachineCloudPowerStateUnknown) << body;
  }
  auto stopped = decode<MachineStopOutput>(R"({"currentState":"stopping","previousState":"running"})");
  EXPECT_EQ(stopped.GetCurrentState(), MachineCloudPowerStateStopping);
  EXPECT_EQ(stopped.GetPreviousState(), MachineCloudPowerStateRunning);
  auto held = decode<MachineHoldIdleOutput>(R"({"hold":{"placedAt":"2024-05-01T11:00:00Z","until":"2024-05-01T12:00:00Z"}})");
  ASSERT_NE(held.GetHold(), nullptr);
  EXPECT_EQ(held.GetHold()->GetUntil(), at("2024-05-01T12:00:00Z"));
}

TEST(Records, ValuesOfTheWrongKindAreJsonErrors) {
  struct Row {
    const char* json;
    const char* want;
  };
  // Each want is the beginning of a message. It names the innermost record type and member, so a
  // bad machines[0].online is reported as Machine.online, without the path from the root. The time
  // row stops early because the parser's own details follow.
  const Row rows[] = {
      {R"({"machines":[{"online":"yes"}]})", "json: cannot read string into Machine.online (want boolean)"},
      {R"({"machines":{}})", "json: cannot read object into MachineListOutput.machines (want array)"},
      {R"({"machines":[{"id":7}]})", "json: cannot read number into Machine.id (want string)"},
      {R"({"machines":[{"enrolledAt":"yesterday"}]})", "json: cannot read Machine.enrolledAt: parsing time"},
      {R"({"machines":[{"volumes":[{"sizeGiB":1.5}]}]})", "json: cannot read number into MachineVolumeAttachment.sizeGiB (want integer)"},
      {R"({"machines":[{"facts":"x"}]})", "json: cannot read string into MachineFacts (want object)"},
      {R"([])", "json: cannot read array into MachineListOutput (want object)"},
  };
  for (const auto& row : rows) {
    // New records for each row keep a partly read one from affecting the next.
    MachineListOutput out, onePass;
    base::Error err = tc::decodeJSON(out, row.json);
    ASSERT_TRUE(err) << row.json;
    EXPECT_TRUE(base::is<tc::JSONError>(err)) << row.json;
    EXPECT_EQ(err.message().rfind(row.want, 0), 0u) << err.message();
    base::Error passErr = onePass.readJSONText(row.json);
    EXPECT_TRUE(base::is<tc::JSONError>(passErr)) << row.json;
    // The one-pass reader has to report the same text, not just an error of the same kind.
    EXPECT_EQ(passErr.message(), err.message());
  }
  MachineHoldIdleInput tooBig;
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold.
  EXPECT_TRUE(tc::decodeJSON(tooBig, R"({"minutes":9223372036854775808})"));
  ActivityOom narrow;
  // 2147483648 is 2^31, one above the int32 maximum of 2147483647, though it would fit in 64 bits.
  EXPECT_TRUE(tc::decodeJSON(narrow, R"({"kills":2147483648})")) << "int32 range is checked";
}

TEST(Problems, AreErrorKindsWithTheirExtraMembers) {
  auto growth = std::make_shared<MachineVolumeGrowthNotAllowedProblem>(decode<MachineVolumeGrowthNotAllowedProblem>(
      R"({"message":"at its largest","maxSizeGiB":500,"reason":"at-maximum"})"));
  // The record itself becomes the error: its message member is the error's text, and base::as gets
  // the record back with its other members.
  base::Error err = tc::structError(growth);
  EXPECT_EQ(err.message(), "at its largest");
  // The type is still found after wrap has put more context around the error.
  ASSERT_TRUE(base::is<MachineVolumeGrowthNotAllowedProblem>(base::wrap(err, "growing")));
  EXPECT_EQ(base::as<MachineVolumeGrowthNotAllowedProblem>(err)->GetReason(), MachineVolumeGrowthRefusalAtMaximum);
  EXPECT_FALSE(base::is<MachineNotFoundProblem>(err));
  auto cooling = decode<WardenActionCoolingDownProblem>(R"({"message":"wait"})");
  EXPECT_FALSE(cooling.GetCooldownUntil().has_value());
}

}  // namespace
}  // namespace marlet
