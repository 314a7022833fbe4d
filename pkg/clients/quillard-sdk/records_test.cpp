/*
 * Checks the generated quillard records and module as a caller sees them. JSON goes through the
 * decode helper into records, is read with getters, and in the first test is written and decoded
 * again to compare. One problem record is raised as an error and recovered by type. The last test
 * walks the module's resources and operations to check their annotations and declared problems.
 */
#include <gtest/gtest.h>

#include "pkg/clients/plinth-sdk/annotations.h"
#include "pkg/clients/plinth-sdk/types.h"
#include "pkg/clients/quillard-sdk/client.h"
#include "pkg/clients/quillard-sdk/module.h"
#include "pkg/clients/quillard-sdk/types.h"
#include "tamberly-runtime/client/operation.h"
#include "tamberly-runtime/client/resource.h"

namespace quillard {
namespace {

namespace tc = tamberly::client;

// Uses EXPECT because ASSERT macros cannot be used in a function that returns a value. A failed
// decode is therefore reported, and the record is still returned with whatever it holds.
template <class T>
T decode(std::string_view json) {
  T record = T();
  base::Error err = tc::decodeJSON(record, json);
  EXPECT_FALSE(err) << err.message();
  return record;
}

TEST(Issue, DefaultsSeverityAndActionKindAndReadsNestedRecords) {
  // The three entries cover a well-filled issue without a severity, a null, and an issue with
  // little more than a severity.
  auto page = decode<FeedListIssuesOutput>(R"json({
    "issues": [
      {"id": "iss-1", "issueType": "machine-stopping-soon", "occurrenceCount": 3, "state": "triggered",
       "targetFRN": "marlet:Machine(m-7)", "title": "Machine stops soon",
       "firstOccurrenceAt": "2024-05-01T10:00:00Z", "lastOccurrenceAt": "2024-05-01T11:30:00.123Z",
       "remindEveryMinutes": 30,
       "acked": {"attribution": {"at": "2024-05-01T11:00:00Z", "by": "ana"}},
       "actions": [{"id": "hold", "label": "Keep running", "cooldownSeconds": 60,
                    "wardenAction": {"actionId": "hold-1h", "machineId": "m-7", "wardenType": "idle-stop"}}]},
      null,
      {"id": "iss-2", "severity": "critical"}
    ],
    "nextCursor": "c2"
  })json");
  // Stops the test here on a wrong size, because the lines below index into the list.
  ASSERT_EQ(page.GetIssues().size(), 3u);
  const Issue& first = *page.GetIssues()[0];
  // The JSON for iss-1 has no severity, so this value comes from the defaults a nested record
  // starts with.
  EXPECT_EQ(first.GetSeverity(), SeverityInfo);
  EXPECT_EQ(first.GetOccurrenceCount(), 3);
  EXPECT_EQ(first.GetRemindEveryMinutes(), std::optional<std::int64_t>(30));
  EXPECT_FALSE(first.GetMessage().has_value());
  EXPECT_FALSE(first.GetLastNotifiedAt().has_value());
  ASSERT_NE(first.GetAcked(), nullptr);
  EXPECT_EQ(first.GetAcked()->GetAttribution()->GetBy(), "ana");
  // An absent nested record reads as a null pointer, which is why acked is asserted before it is
  // dereferenced.
  EXPECT_EQ(first.GetResolved(), nullptr);
  ASSERT_EQ(first.GetActions().size(), 1u);
  // The action's JSON names no kind either, so defaults must also reach records nested two levels
  // down.
  EXPECT_EQ(first.GetActions()[0]->GetKind(), IssueActionKindUnknown);
  EXPECT_EQ(first.GetActions()[0]->GetWardenAction()->GetMachineId(), "m-7");
  EXPECT_FALSE(page.GetIssues()[1]);
  EXPECT_EQ(page.GetIssues()[2]->GetSeverity(), SeverityCritical);
  EXPECT_EQ(page.GetNextCursor(), std::optional<std::string>("c2"));

  // The factory functions must give the same defaults that decoding gave above.
  EXPECT_EQ(NewIssue().GetSeverity(), SeverityInfo);
  EXPECT_EQ(NewIssueActionInput().GetKind(), IssueActionKindUnknown);
  EXPECT_EQ(NewSubscription().GetActivationStatus(), SubscriptionActivationStatusPending);
  // The round trip must bring back the null entry and the defaults, whether or not a default was
  // written out.
  FeedListIssuesOutput back = decode<FeedListIssuesOutput>(tc::encodeJSON(page).value());
  EXPECT_TRUE(back == page);
}

TEST(FeedListIssuesInput, WritesOnlyWhatThePageAsksFor) {
  FeedListIssuesInput first;
  first.FeedID = "default";
  first.Limit = 50;
  // Cursor and state are unset and leave no key at all, not a null.
  EXPECT_EQ(tc::encodeJSON(first).value(), R"({"feedID":"default","limit":50})");
  FeedListIssuesInput next = first;
  next.SetCursor("c2");
  next.SetState("triggered");
  // The cursor was set after feedID and limit yet is written first: the record fixes the key
  // order, not the caller.
  EXPECT_EQ(tc::encodeJSON(next).value(), R"({"cursor":"c2","feedID":"default","limit":50,"state":"triggered"})");
  EXPECT_EQ(next.StructPath().MIMENameJSONHTTP(), "application/tamberly.fernhollow.quillard.feedlistissuesinput+json");
}

TEST(Problems, CoolingDownCarriesItsRetryTime) {
  // structError takes a shared_ptr, so the decoded record is placed in one first.
  auto p = std::make_shared<IssueActionCoolingDownProblem>(
      decode<IssueActionCoolingDownProblem>(R"({"message":"wait a minute","retryAt":"2024-05-01T12:01:00Z"})"));
  base::Error err = tc::structError(p);
  EXPECT_EQ(err.message(), "wait a minute");
  ASSERT_TRUE(base::is<IssueActionCoolingDownProblem>(err));
  // base::as gives the typed record back from the error, so a caller can read the retry time and
  // not only the message.
  EXPECT_EQ(base::as<IssueActionCoolingDownProblem>(err)->GetRetryAt(),
            base::Time::parseRFC3339("2024-05-01T12:01:00Z").value());
  EXPECT_FALSE(base::is<ServiceNotActivatedProblem>(err));
}

TEST(QuillardPackage, EveryOperationSignedAndActivationRegisteredOutsideService) {
  EXPECT_EQ(tc::findAnnotation<plinth::ServiceSignatureV1>(Module().Annotations())->ServiceName, "quillard");
  EXPECT_EQ(Module().Types().size(), 64u);
  // A plinth problem must also be found by its path through the quillard module.
  EXPECT_TRUE(Module().TypeByPath(plinth::ForbiddenProblem().StructPath()));
  const std::string activation = ServiceNotActivatedProblem().StructPath().ID();
  std::size_t count = 0;
  for (const char* name : {"Service", "Issue", "Feed"}) {
    const tc::Resource* res = Module().FindResource(name);
    ASSERT_NE(res, nullptr) << name;
    for (const auto* op : res->Operations()) {
      ++count;
      EXPECT_NE(tc::findAnnotation<plinth::SignedOperationV1>(op->Annotations()), nullptr) << op->Name();
      // Every operation of Issue and Feed must declare the activation problem, and none of Service
      // may. The name is made a std::string so that the comparison is by content, not by pointer.
      EXPECT_EQ(op->IsProblemType(activation), std::string(name) != "Service") << name << "." << op->Name();
    }
  }
  // The total also proves the loops ran: with no operations listed, the checks inside would pass
  // unnoticed.
  EXPECT_EQ(count, 20u);
  const tc::Operation* listIssues = Module().FindResource("Feed")->FindOperation("ListIssues");
  // Listing a feed's issues declares problems about the feed's existence and about issues, but not
  // the invalid-feed one.
  EXPECT_TRUE(listIssues->IsProblemType(FeedNotFoundProblem().StructPath().ID()));
  EXPECT_TRUE(listIssues->IsProblemType(InvalidIssueProblem().StructPath().ID()));
  EXPECT_FALSE(listIssues->IsProblemType(InvalidFeedProblem().StructPath().ID()));
  EXPECT_EQ(listIssues->Output().Path(), FeedListIssuesOutput().StructPath());
}

}  // namespace
}  // namespace quillard
