/*
 * Runs Session over stores opened in a test environment, and once over a null store, comparing
 * whole answers with expected values. Refusals are fed in through a made-up signing source, so no
 * client is built. The save tests follow a sequence in which each step relies on what earlier
 * steps left in the store.
 */
#include "apps/desktop/internal/prefs/session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "apps/desktop/internal/prefs/store.h"
#include "apps/desktop/internal/prefs/test_env.h"
#include "apps/desktop/internal/prefs/testing/platform_facts.h"

namespace desktop::prefs {
namespace {

using profileclient::Attempt;
using testing::TestEnv;

constexpr const char* kNotAvailable = "preferences are not available in this build";

// An empty optional leaves the source absent, which is a different case from a source that answers
// with an empty Attempt; the table below covers both.
Errors signingOnly(std::optional<Attempt> attempt) {
  Errors errors;
  if (attempt) errors.Signing = [a = *attempt] { return a; };
  return errors;
}

TEST(SessionTest, WithoutAStore) {
  // The attempt is marked as refused on purpose: without a store there is no identity to compare
  // it with, so Status must still equal a default one.
  const Session session(nullptr, signingOnly(Attempt{{"ljnyc", "work"}, true, true}));
  EXPECT_EQ(session.Status(), prefs::Status{});
  for (const Result& r : {session.Diagnostics(), session.SetRegion("ljnyc"), session.SetProfile("work")}) {
    EXPECT_EQ(r.Report, Report{});
    EXPECT_EQ(r.Error, kNotAvailable);
  }
}

// Profile and region come from the two variables, as nothing has been saved. The refusal counts
// when both parts match: work in ljnyc refused gives true, while default in ljnyc or work in
// us-east-2 gives false. Attempt lists the region first, Status the profile first.
TEST(SessionTest, StatusIsRefusedOnlyForTheIdentityInUse) {
  struct Case {
    const char* name;
    std::optional<Attempt> attempt;
    bool want;
  };
  const Case cases[] = {
      {"NoSigningSource", std::nullopt, false},
      {"NothingBuilt", Attempt{}, false},
      {"ThisIdentityServed", Attempt{{"ljnyc", "work"}, true, false}, false},
      {"ThisIdentityRefused", Attempt{{"ljnyc", "work"}, true, true}, true},
      {"OtherProfileRefused", Attempt{{"ljnyc", "default"}, true, true}, false},
      {"OtherRegionRefused", Attempt{{"us-east-2", "work"}, true, true}, false},
  };
  for (const auto& c : cases) {
    TestEnv env;
    env.set("FERNHOLLOW_PROFILE", "work");
    env.set("FERNHOLLOW_REGION", "ljnyc");
    const Session session(Store::Open(), signingOnly(c.attempt));
    EXPECT_EQ(session.Status(), (prefs::Status{"work", "ljnyc", c.want})) << c.name;
  }
}

TEST(SessionTest, SaveAnswersCarryTheReportAsItNowIs) {
  TestEnv env;
  auto store = Store::Open();
  const Session session(store, Errors{});
  // This is saved under the profile active at this point, default, and the next region under work;
  // the switch back at the end depends on that order.
  ASSERT_EQ(session.SetRegion("us-west-2").Error, "");
  ASSERT_EQ(session.SetProfile("work").Error, "");
  ASSERT_EQ(session.SetRegion("ljnyc").Error, "");

  // Uppercase letters fail validation before anything is written, so the report still shows ljnyc.
  const Result invalid = session.SetRegion("US-WEST-2");
  EXPECT_EQ(invalid.Error, "a region looks like \"us-east-2\" or \"ljnyc\", using lowercase letters, digits and hyphens");
  EXPECT_EQ(invalid.Report.Region.Region, "ljnyc") << "the previous region";

  const Result switched = session.SetProfile("default");
  EXPECT_EQ(switched.Error, "");
  EXPECT_EQ(switched.Report.Profile, "default");
  EXPECT_EQ(switched.Report.Region.Region, "us-west-2") << "the region remembered for the new profile";
  EXPECT_EQ(switched.Report.Region.Source, Source::Preference);
  EXPECT_EQ(session.Diagnostics().Error, "");
}

TEST(SessionTest, FailedSaveIsAnAnswerNotAFailure) {
  TestEnv env;
  // With no folder the store has an empty path, and the save stops before memory changes; that is
  // why the report still names default.
  env.set(testing::noConfigFolder(false));
  const Session session(Store::Open(), Errors{});
  const Result r = session.SetProfile("work");
  EXPECT_EQ(r.Error, "this computer has no place to store preferences, so a setting cannot be saved here");
  EXPECT_EQ(r.Report.Profile, "default");
  EXPECT_EQ(r.Report.Preferences.Path, "not available");
}

TEST(SessionTest, JSONForms) {
  const nlohmann::ordered_json status = prefs::Status{"work", "ljnyc", true};
  EXPECT_EQ(status.dump(), R"({"profile":"work","region":"ljnyc","refused":true})");

  const nlohmann::ordered_json failed = Result{Report{}, "no"};
  // The inner report is spelled through its own toJSON, so this pins the wrapper's keys and their
  // order without depending on the report's fields.
  EXPECT_EQ(failed.dump(), R"({"report":)" + Report{}.toJSON().dump() + R"(,"error":"no"})");
  const nlohmann::ordered_json ok = Result{Report{}, ""};
  EXPECT_FALSE(ok.contains("error")) << "an empty error is left out";
}

}  // namespace
}  // namespace desktop::prefs
