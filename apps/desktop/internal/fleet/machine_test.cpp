// DeriveState and NewMachine as a table: a wire record in, the display state
// and the page's JSON out.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/internal/fleet/derive_state.h"
#include "apps/desktop/internal/fleet/machine.h"

namespace desktop::fleet {
namespace {

// One row of the table. The record text is decoded by the SDK, the state is checked against both
// DeriveState and the converted machine, and the page is checked against the JSON of that machine.
struct Case {
  // Also becomes the suffix of the test's name, with punctuation and spaces replaced by
  // underscores. Names must stay distinct after that replacement, since GoogleTest rejects
  // duplicate parameter names.
  const char* name;
  // Holds just the fields the row is about. Rows that omit desiredConnectionState count on it
  // reading as online: "gone at the zero time is not observed" expects disconnected with no usable
  // cloud state and no attempt, an answer that only the desired online rule can then give.
  const char* record;  // the machine service's JSON
  const char* state;
  // The complete object, so an unexpected key fails the row just as a missing one does. Keys must
  // stand in the order toJSON writes them; spacing is free, because the text is parsed before it
  // is compared.
  const char* page;  // the page's JSON
};

// Conversion happens at this moment.
const char* const kNow = "2024-05-01T12:00:00Z";
// The cloud state was observed at this time.
#define AT "\"cloudPowerStateAt\":\"2024-05-01T11:00:00Z\""

// AT is a macro because adjacent string literals join at compile time, which a const char* could
// not do; the raw strings around it supply the commas. The rows go through the state rules first,
// then the copied fields. In the hold row, 15:30:00.250+02:00 is 13:30 UTC, ninety minutes after
// kNow, so it is held, and it is expected back as 15:30:00.25+02:00: same offset, trailing zero
// dropped. A hold at the zero time is still written as heldUntil, unlike a zero enrolment time,
// which is left out.
const Case kCases[] = {
    {"gone outranks a pending start",
     R"({"id":"m1","cloudPowerState":"gone",)" AT R"(,"lastPowerAttempt":{"action":"start","at":"2024-05-01T11:59:00Z","outcome":"pending"}})",
     "gone",
     R"({"id":"m1","name":"m1","location":"","state":"gone","label":"no longer exists","held":false,"cloudPowerState":"gone","cloudPowerStateAt":"2024-05-01T11:00:00Z"})"},
    {"gone without a time is not observed",
     R"({"id":"m1","cloudPowerState":"gone","online":true})",
     "running",
     R"({"id":"m1","name":"m1","location":"","state":"running","label":"running","held":false})"},
    {"gone at the zero time is not observed",
     R"({"id":"m1","cloudPowerState":"gone","cloudPowerStateAt":"0001-01-01T00:00:00Z"})",
     "disconnected",
     R"({"id":"m1","name":"m1","location":"","state":"disconnected","label":"disconnected","held":false})"},
    {"pending stop outranks a running cloud",
     R"({"id":"m1","cloudPowerState":"running",)" AT R"(,"online":true,"lastPowerAttempt":{"action":"stop","at":"2024-05-01T11:59:00Z","outcome":"pending"}})",
     "stopping",
     R"({"id":"m1","name":"m1","location":"","state":"stopping","label":"stopping…","held":false,"cloudPowerState":"running","cloudPowerStateAt":"2024-05-01T11:00:00Z"})"},
    {"pending start on a stopped cloud",
     R"({"id":"m1","cloudPowerState":"stopped",)" AT R"(,"lastPowerAttempt":{"action":"start","at":"2024-05-01T11:59:00Z","outcome":"pending"}})",
     "starting",
     R"({"id":"m1","name":"m1","location":"","state":"starting","label":"starting…","held":false,"cloudPowerState":"stopped","cloudPowerStateAt":"2024-05-01T11:00:00Z"})"},
    {"pending attempt of another action goes on to the cloud",
     R"({"id":"m1","cloudPowerState":"stopped",)" AT R"(,"lastPowerAttempt":{"action":"reboot","at":"2024-05-01T11:59:00Z","outcome":"pending"}})",
     "stopped",
     R"({"id":"m1","name":"m1","location":"","state":"stopped","label":"stopped","held":false,"cloudPowerState":"stopped","cloudPowerStateAt":"2024-05-01T11:00:00Z"})"},
    {"cloud pending",
     R"({"id":"m1","cloudPowerState":"pending",)" AT R"(})",
     "starting",
     R"({"id":"m1","name":"m1","location":"","state":"starting","label":"starting…","held":false,"cloudPowerState":"pending","cloudPowerStateAt":"2024-05-01T11:00:00Z"})"},
    {"cloud running, agent offline",
     R"({"id":"m1","cloudPowerState":"running",)" AT R"(})",
     "disconnected",
     R"({"id":"m1","name":"m1","location":"","state":"disconnected","label":"disconnected","held":false,"cloudPowerState":"running","cloudPowerStateAt":"2024-05-01T11:00:00Z"})"},
    {"cloud running, agent online",
     R"({"id":"m1","cloudPowerState":"running",)" AT R"(,"online":true})",
     "running",
     R"({"id":"m1","name":"m1","location":"","state":"running","label":"running","held":false,"cloudPowerState":"running","cloudPowerStateAt":"2024-05-01T11:00:00Z"})"},
    {"cloud stopped, agent online, desired online",
     R"({"id":"m1","cloudPowerState":"stopped",)" AT R"(,"online":true,"desiredConnectionState":"online"})",
     "running",
     R"({"id":"m1","name":"m1","location":"","state":"running","label":"running","held":false,"cloudPowerState":"stopped","cloudPowerStateAt":"2024-05-01T11:00:00Z"})"},
    {"cloud stopping",
     R"({"id":"m1","cloudPowerState":"stopping",)" AT R"(,"online":true})",
     "stopping",
     R"({"id":"m1","name":"m1","location":"","state":"stopping","label":"stopping…","held":false,"cloudPowerState":"stopping","cloudPowerStateAt":"2024-05-01T11:00:00Z"})"},
    {"cloud state of another text goes on to the desired state",
     R"({"id":"m1","cloudPowerState":"hibernated",)" AT R"(,"desiredConnectionState":"offline"})",
     "stopped",
     R"({"id":"m1","name":"m1","location":"","state":"stopped","label":"stopped","held":false,"cloudPowerState":"hibernated","cloudPowerStateAt":"2024-05-01T11:00:00Z"})"},
    {"unknown cloud state never reaches the page",
     R"({"id":"m1","cloudPowerState":"unknown",)" AT R"(,"online":true})",
     "running",
     R"({"id":"m1","name":"m1","location":"","state":"running","label":"running","held":false})"},
    {"no observation, desired offline, agent online",
     R"({"id":"m1","desiredConnectionState":"offline","online":true})",
     "stopping",
     R"({"id":"m1","name":"m1","location":"","state":"stopping","label":"stopping…","held":false})"},
    {"no observation, desired offline, agent offline",
     R"({"id":"m1","desiredConnectionState":"offline"})",
     "stopped",
     R"({"id":"m1","name":"m1","location":"","state":"stopped","label":"stopped","held":false})"},
    {"desired of another text, agent online",
     R"({"id":"m1","desiredConnectionState":"paused","online":true})",
     "running",
     R"({"id":"m1","name":"m1","location":"","state":"running","label":"running","held":false})"},
    {"desired of another text, agent offline",
     R"({"id":"m1","desiredConnectionState":"paused"})",
     "stopped",
     R"({"id":"m1","name":"m1","location":"","state":"stopped","label":"stopped","held":false})"},
    {"failed attempt without a message gives no powerFailure",
     R"({"id":"m1","desiredConnectionState":"offline","lastPowerAttempt":{"action":"start","at":"2024-05-01T11:59:00Z","outcome":"failed"}})",
     "stopped",
     R"({"id":"m1","name":"m1","location":"","state":"stopped","label":"stopped","held":false})"},
    {"failed attempt with a message",
     R"({"id":"m1","desiredConnectionState":"offline","lastPowerAttempt":{"action":"start","at":"2024-05-01T11:59:00Z","outcome":"failed","message":"quota exceeded"}})",
     "stopped",
     R"({"id":"m1","name":"m1","location":"","state":"stopped","label":"stopped","held":false,"powerFailure":"quota exceeded"})"},
    {"succeeded attempt with a message gives no powerFailure",
     R"({"id":"m1","online":true,"lastPowerAttempt":{"action":"start","at":"2024-05-01T11:59:00Z","outcome":"succeeded","message":"ok"}})",
     "running",
     R"({"id":"m1","name":"m1","location":"","state":"running","label":"running","held":false})"},
    {"hold ending later is held, in its received offset",
     R"({"id":"m1","online":true,"hold":{"placedAt":"2024-05-01T11:00:00Z","until":"2024-05-01T15:30:00.250+02:00"}})",
     "running",
     R"({"id":"m1","name":"m1","location":"","state":"running","label":"running","heldUntil":"2024-05-01T15:30:00.25+02:00","held":true})"},
    {"hold whose end has passed",
     R"({"id":"m1","online":true,"hold":{"placedAt":"2024-05-01T10:00:00Z","until":"2024-05-01T11:00:00Z"}})",
     "running",
     R"({"id":"m1","name":"m1","location":"","state":"running","label":"running","heldUntil":"2024-05-01T11:00:00Z","held":false})"},
    {"hold ending exactly now is not held",
     R"({"id":"m1","online":true,"hold":{"placedAt":"2024-05-01T10:00:00Z","until":"2024-05-01T12:00:00Z"}})",
     "running",
     R"({"id":"m1","name":"m1","location":"","state":"running","label":"running","heldUntil":"2024-05-01T12:00:00Z","held":false})"},
    {"hold at the zero time is copied",
     R"({"id":"m1","online":true,"hold":{}})",
     "running",
     R"({"id":"m1","name":"m1","location":"","state":"running","label":"running","heldUntil":"0001-01-01T00:00:00Z","held":false})"},
    {"auto-stop, enrolment, last seen, version, address, account",
     R"({"id":"m1","accountName":"acme","online":true,"autoStop":{"estimatedStopAt":"2024-05-01T13:00:00-05:00"},"enrolledAt":"2024-01-02T03:04:05.000000001Z","onlineLastSeenAt":"2024-05-01T11:59:59Z","agentVersion":"1.2.3","publicIp":"203.0.113.7"})",
     "running",
     R"({"id":"m1","name":"m1","location":"acme","state":"running","label":"running","held":false,"autoStopAt":"2024-05-01T13:00:00-05:00","accountName":"acme","enrolledAt":"2024-01-02T03:04:05.000000001Z","onlineLastSeenAt":"2024-05-01T11:59:59Z","agentVersion":"1.2.3","publicIp":"203.0.113.7"})"},
    {"host name and AWS region from the facts",
     R"({"id":"m1","accountName":"acme","online":true,"facts":{"hostname":"web","machineId":"x","aws":{"accountId":"1","instanceId":"i","region":"us-east-2"},"gcp":{"instanceId":"g","instanceName":"n","projectId":"p","zone":"europe-west1-b"}}})",
     "running",
     R"({"id":"m1","name":"web","location":"us-east-2","state":"running","label":"running","held":false,"accountName":"acme"})"},
    {"AWS facts with an empty region and GCP facts with a zone",
     R"({"id":"m1","accountName":"acme","online":true,"facts":{"hostname":"","machineId":"x","aws":{"accountId":"1","instanceId":"i","region":""},"gcp":{"instanceId":"g","instanceName":"n","projectId":"p","zone":"europe-west1-b"}}})",
     "running",
     R"({"id":"m1","name":"m1","location":"europe-west1-b","state":"running","label":"running","held":false,"accountName":"acme"})"},
    {"facts without cloud facts give the account name",
     R"({"id":"m1","accountName":"acme","online":true,"facts":{"hostname":"db","machineId":"x"}})",
     "running",
     R"({"id":"m1","name":"db","location":"acme","state":"running","label":"running","held":false,"accountName":"acme"})"},
};

// Empty because a row needs no shared setup; the class exists to give TEST_P its parameter type.
class MachineTableTest : public ::testing::TestWithParam<Case> {};

// Takes one row through both entry points: DeriveState on the raw record, then the whole
// conversion at a fixed moment. A wrong state therefore shows up separately from a wrong copy or a
// wrong key.
TEST_P(MachineTableTest, DerivesStateAndWritesThePageRecord) {
  const Case& c = GetParam();
  marlet::Machine record = marlet::NewMachine();
  // The decoder's result tests true on an error, hence ASSERT_FALSE. Stopping here keeps a typing
  // mistake in a row from appearing as a wrong state further down.
  ASSERT_FALSE(record.readJSONText(c.record)) << "bad test record";
  EXPECT_EQ(DeriveState(record), c.state);

  // Passing the time explicitly keeps the hold rows stable whatever the day. With kNow at
  // 12:00:00Z, an end at 12:00:00Z hits the exact boundary and must give held false. The parsed
  // time is dereferenced directly, so kNow has to remain valid RFC 3339 text.
  const Machine m = NewMachine(record, *base::Time::parseRFC3339(kNow));
  EXPECT_EQ(m.State, c.state);
  // Shows that the label belongs to the expected state; its wording is pinned by the page text and
  // by StateTest.
  EXPECT_EQ(m.Label, Label(c.state));
  // Comparing dumps of ordered_json checks key order too, since that type keeps insertion order
  // where plain nlohmann::json would sort the keys.
  EXPECT_EQ(m.toJSON().dump(), nlohmann::ordered_json::parse(c.page).dump());
}

// Makes a separate test of each row, so one failing row does not hide the others and can be run
// alone by its name.
INSTANTIATE_TEST_SUITE_P(Records, MachineTableTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names. "cloud running, agent offline" becomes
                             // cloud_running__agent_offline, the comma and the space giving one
                             // underscore each. The cast is needed because std::isalnum is
                             // undefined for negative values other than EOF, which a plain char
                             // can hold.
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

// Pins the label and both predicates for the six states the fleet code derives, and for texts
// outside that set.
TEST(StateTest, LabelsAndPredicates) {
  struct Row {
    const char* state;
    const char* label;
    // The two flags are independent: starting sets both, stopping is in flight but not desired up,
    // and disconnected is desired up but not in flight.
    bool inFlight, desiredUp;
  };
  // The last two rows cover texts that are no known state. "Running" with a capital does not match
  // "running", so it comes back as its own label with both flags false; the empty text gives an
  // empty label.
  for (const Row& r : {Row{"stopped", "stopped", false, false}, Row{"starting", "starting\u2026", true, true},
                       Row{"running", "running", false, true}, Row{"stopping", "stopping\u2026", true, false},
                       Row{"disconnected", "disconnected", false, true},
                       Row{"gone", "no longer exists", false, false}, Row{"Running", "Running", false, false},
                       Row{"", "", false, false}}) {
    // Adds the state to a failure message; the rows share the same checks, so the source position
    // alone would not tell which one failed.
    SCOPED_TRACE(r.state);
    EXPECT_EQ(Label(r.state), r.label);
    EXPECT_EQ(InFlight(r.state), r.inFlight);
    EXPECT_EQ(DesiredUp(r.state), r.desiredUp);
  }
}

// Covers the overload that reads the clock itself, which the table bypasses by passing kNow. Exact
// times are impossible here, so the hold's end is put clearly on either side of the present.
TEST(NewMachineTest, HeldIsDecidedAgainstTheCurrentTime) {
  marlet::Machine record = marlet::NewMachine();
  record.Id = "m1";
  // The hold is reached through a pointer, so it needs an object before Until can be set through
  // it.
  record.Hold = marlet::NewMachineHold();
  // An hour ahead leaves ample room for a slow run between this line and the clock reading inside
  // NewMachine.
  record.Hold->Until = base::Time::now() + std::chrono::hours(1);
  EXPECT_TRUE(NewMachine(record).Held);
  // One second back is enough, as time passing before the conversion only moves the end further
  // into the past.
  record.Hold->Until = base::Time::now() - std::chrono::seconds(1);
  EXPECT_FALSE(NewMachine(record).Held);
}

}  // namespace
}  // namespace desktop::fleet
