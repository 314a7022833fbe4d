// The issue record: machine ids from resource names, and service issue in,
// page JSON out.
#include "apps/desktop/internal/issues/issue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace desktop::issues {
namespace {

// Two rows are well formed, and the one with spaces and capitals shows that the id is neither
// trimmed nor lowercased. The others each spoil the form somewhere: an empty id, a parenthesis
// inside it, a missing closing one, another resource kind or prefix, a capital in the prefix, or
// no text at all.
TEST(MachineIDFromFRNTest, TakesTheIdOnlyFromAWellFormedMachineName) {
  struct Row {
    const char* frn;
    const char* id;
  };
  for (const Row& r : {Row{"marlet:Machine(m-web-01)", "m-web-01"}, Row{"marlet:Machine( Mixed Case )", " Mixed Case "},
                       Row{"marlet:Machine()", ""}, Row{"marlet:Machine(a(b)", ""}, Row{"marlet:Machine(a)b)", ""},
                       Row{"marlet:Machine(m1", ""}, Row{"marlet:Volume(v1)", ""}, Row{"billing:Budget(b1)", ""},
                       Row{"marlet:Machine(", ""}, Row{"Marlet:Machine(m1)", ""}, Row{"", ""}}) {
    // Names the row in a failure message, since all rows share one expectation and the loop goes
    // on after a mismatch.
    SCOPED_TRACE(r.frn);
    EXPECT_EQ(MachineIDFromFRN(r.frn), r.id);
  }
}

struct Case {
  const char* name;
  const char* service;  // the issues service's JSON
  const char* page;
};

// The first case also carries fields the page never gets, such as accountName and actions, and a
// time whose .500 is written back as .5 with its offset kept. The second shows a missing severity
// becoming "info", while the missing message and label are left out.
const Case kCases[] = {
    {"stopping soon on a machine can be held",
     R"j({"id":"iss-1","issueType":"machine-stopping-soon","title":"Stopping soon","message":"Idle for 50 minutes","severity":"warning","targetFRN":"marlet:Machine(m1)","targetLabel":"web","occurrenceCount":2,"lastOccurrenceAt":"2024-05-01T10:00:00.500+02:00","firstOccurrenceAt":"2024-05-01T07:00:00Z","accountName":"acme","source":"idle","state":"triggered","actions":[{"id":"a"}]})j",
     R"j({"id":"iss-1","type":"machine-stopping-soon","title":"Stopping soon","message":"Idle for 50 minutes","severity":"warning","targetFRN":"marlet:Machine(m1)","targetLabel":"web","machineId":"m1","occurrence":2,"lastOccurrenceAt":"2024-05-01T10:00:00.5+02:00","acked":false,"canHold":true})j"},
    {"no message and no severity",
     R"j({"id":"iss-2","issueType":"agent-update","title":"Update the agent","targetFRN":"marlet:Machine(m2)","occurrenceCount":1,"lastOccurrenceAt":"2024-05-01T10:00:00Z"})j",
     R"j({"id":"iss-2","type":"agent-update","title":"Update the agent","severity":"info","targetFRN":"marlet:Machine(m2)","machineId":"m2","occurrence":1,"lastOccurrenceAt":"2024-05-01T10:00:00Z","acked":false,"canHold":false})j"},
    {"stopping soon on another kind of target",
     R"j({"id":"iss-3","issueType":"machine-stopping-soon","title":"t","targetFRN":"billing:Budget(b1)","occurrenceCount":1,"lastOccurrenceAt":"2024-05-01T10:00:00Z"})j",
     R"j({"id":"iss-3","type":"machine-stopping-soon","title":"t","severity":"info","targetFRN":"billing:Budget(b1)","occurrence":1,"lastOccurrenceAt":"2024-05-01T10:00:00Z","acked":false,"canHold":false})j"},
    {"an empty acked record is acknowledged",
     R"j({"id":"iss-4","issueType":"budget","title":"t","acked":{},"occurrenceCount":3,"lastOccurrenceAt":"2024-05-01T10:00:00Z"})j",
     R"j({"id":"iss-4","type":"budget","title":"t","severity":"info","occurrence":3,"lastOccurrenceAt":"2024-05-01T10:00:00Z","acked":true,"canHold":false})j"},
};

class NewIssueTest : public ::testing::TestWithParam<Case> {};

TEST_P(NewIssueTest, WritesThePageRecord) {
  const Case& c = GetParam();
  quillard::Issue in = quillard::NewIssue();
  // Stops here on unreadable input, so a typing mistake in a case is not reported as a conversion
  // error.
  ASSERT_FALSE(in.readJSONText(c.service)) << "bad test record";
  // ordered_json keeps keys in the order they were written, so comparing the two texts checks the
  // key order as well as the values. Parsing the expected text first makes its spacing irrelevant.
  EXPECT_EQ(NewIssue(in).toJSON().dump(), nlohmann::ordered_json::parse(c.page).dump());
}

INSTANTIATE_TEST_SUITE_P(Issues, NewIssueTest, ::testing::ValuesIn(kCases));

TEST(IssueTest, NotifyKeyIsTheIdAndOccurrence) {
  Issue issue;
  issue.ID = "iss-1";
  issue.Occurrence = 3;
  EXPECT_EQ(issue.NotifyKey(), (Key{"iss-1", 3}));
  // The same id with a higher occurrence is a different key, which is what lets the watcher
  // announce a repeat.
  EXPECT_NE(issue.NotifyKey(), (Key{"iss-1", 4}));
}

}  // namespace
}  // namespace desktop::issues
