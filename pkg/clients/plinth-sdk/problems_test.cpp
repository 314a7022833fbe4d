/*
 * Pins down how the platform-wide problem records behave as errors, as named types and as JSON.
 * Records are built directly or decoded from text, turned into errors with structError where an
 * error is needed, and checked through the predicates, getters and module lookup that callers use.
 * The tests share no state.
 */
#include "pkg/clients/plinth-sdk/problems.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/clients/plinth-sdk/module.h"
#include "tamberly-runtime/client/struct.h"

namespace plinth {
namespace {

namespace tc = tamberly::client;

// T must have a Message member; structError takes the filled record as a shared_ptr, and its type
// is what the predicates later look for.
template <class T>
base::Error problem(std::string message) {
  auto record = std::make_shared<T>();
  record->Message = std::move(message);
  return tc::structError(record);
}

TEST(Problems, MatchByKindWhateverTheMessageAndThroughWrapping) {
  base::Error denied = problem<AccessDeniedProblem>("key refused");
  base::Error forbidden = problem<ForbiddenProblem>("not yours");
  EXPECT_EQ(denied.message(), "key refused");
  EXPECT_TRUE(IsAccessDeniedProblem(denied));
  // An empty message must still match, because the kind alone decides.
  EXPECT_TRUE(IsAccessDeniedProblem(problem<AccessDeniedProblem>("")));
  EXPECT_FALSE(IsAccessDeniedProblem(forbidden));
  EXPECT_TRUE(IsForbiddenProblem(forbidden));
  EXPECT_FALSE(IsForbiddenProblem(denied));
  // Wrapping puts context around the problem, and the check must still find it underneath.
  EXPECT_TRUE(IsAccessDeniedProblem(base::wrap(denied, "listing machines")));
  // This has the same text as `denied` but no problem type, so a check that compared messages
  // would fail here.
  EXPECT_FALSE(IsAccessDeniedProblem(base::newError("key refused")));
  EXPECT_FALSE(IsAccessDeniedProblem(base::Error()));
}

TEST(Problems, StructPathsAreTheLowerCasedNamesInFernhollowPlinth) {
  // Pointers to the common Struct base let one table hold five different record types.
  const std::pair<std::unique_ptr<tc::Struct>, const char*> rows[] = {
      {std::make_unique<AccessDeniedProblem>(), "application/tamberly.fernhollow.plinth.accessdeniedproblem"},
      {std::make_unique<ForbiddenProblem>(), "application/tamberly.fernhollow.plinth.forbiddenproblem"},
      {std::make_unique<ProblemAction>(), "application/tamberly.fernhollow.plinth.problemaction"},
      {std::make_unique<ThrottledProblem>(), "application/tamberly.fernhollow.plinth.throttledproblem"},
      {std::make_unique<QuotaExceededProblem>(), "application/tamberly.fernhollow.plinth.quotaexceededproblem"},
  };
  for (const auto& [record, path] : rows) {
    EXPECT_EQ(record->StructPath().String(), path);
    // Looking the path up and making a new record from the definition catches a path registered
    // for the wrong type. The ASSERT stops the test before an absent definition is dereferenced.
    auto definition = Module().TypeByPath(record->StructPath());
    ASSERT_TRUE(definition) << path;
    EXPECT_EQ(definition->New()->StructPath(), record->StructPath());
  }
  EXPECT_EQ(ThrottledProblem().StructPath().MIMENameJSONHTTP(),
            "application/tamberly.fernhollow.plinth.throttledproblem+json");
  // One type per row above: a type added to the module without a row here fails this count.
  EXPECT_EQ(Module().Types().size(), 5u);
  EXPECT_TRUE(tc::isErrorKind(ThrottledProblem()));
  EXPECT_FALSE(tc::isErrorKind(ProblemAction()));
}

TEST(ThrottledProblem, DecodesAbsentRetryAsAbsentAndKeepsNullActions) {
  ThrottledProblem throttled;
  // decodeJSON returns an error, so false means success here.
  ASSERT_FALSE(tc::decodeJSON(throttled, R"({"message":"slow down","actions":[{"id":"upgrade","title":"Upgrade"},null]})"));
  EXPECT_EQ(throttled.GetMessage(), "slow down");
  EXPECT_FALSE(throttled.GetRetryAfterMs().has_value());
  ASSERT_EQ(throttled.GetActions().size(), 2u);
  EXPECT_EQ(throttled.GetActions()[0]->GetId(), "upgrade");
  EXPECT_FALSE(throttled.GetActions()[0]->GetLocale().has_value());
  // The null kept its place as an empty entry: two elements in, two entries out.
  EXPECT_FALSE(throttled.GetActions()[1]);

  ThrottledProblem zero;
  ASSERT_FALSE(tc::decodeJSON(zero, R"({"retryAfterMs":0})"));
  // An explicit 0 is a value, distinct from the absent member above.
  EXPECT_EQ(zero.GetRetryAfterMs(), std::optional<std::int64_t>(0));
}

TEST(ThrottledProblem, WritesOnlyWhatIsSetAndRoundTrips) {
  ThrottledProblem t;
  EXPECT_EQ(tc::encodeJSON(t).value(), "{}");
  // Zero is set on purpose: an optional member is written whenever it is present, even when its
  // value equals the type's default.
  t.SetRetryAfterMs(0);
  ProblemAction action;
  action.Id = "retry";
  action.Url = "https://status.example";
  t.Actions = {action, nullptr};
  const std::string json = tc::encodeJSON(t).value();
  // "actions" comes first although retryAfterMs was set first, so the order of keys does not
  // follow the order of assignment.
  EXPECT_EQ(json, R"({"actions":[{"id":"retry","url":"https://status.example"},null],"retryAfterMs":0})");
  ThrottledProblem back;
  ASSERT_FALSE(tc::decodeJSON(back, json));
  EXPECT_TRUE(back == t);
}

TEST(QuotaExceededProblem, WrongMemberKindIsAJsonError) {
  QuotaExceededProblem q;
  base::Error err = tc::decodeJSON(q, R"({"message":42})");
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::is<tc::JSONError>(err));
  EXPECT_EQ(err.message(), "json: cannot read number into QuotaExceededProblem.message (want string)");
  // An object where a list belongs, and an array where the whole record belongs, give the same
  // error type.
  EXPECT_TRUE(base::is<tc::JSONError>(tc::decodeJSON(q, R"({"actions":{}})")));
  EXPECT_TRUE(base::is<tc::JSONError>(tc::decodeJSON(q, R"([1])")));
}

}  // namespace
}  // namespace plinth
