/*
 * Pins the region decision, its labels, its JSON form and the region check. A parameterised test
 * walks the precedence table, and smaller tests cover the trimmed candidate fields and the
 * default-constructed values. The validation loop compares complete messages, so a change of
 * wording in the code must be made here as well.
 */
#include "apps/desktop/internal/prefs/region.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace desktop::prefs {
namespace {

struct RegionCase {
  const char* name;
  std::string preference, env, profile;
  std::string wantRegion;
  Source wantSource;
  std::vector<std::string> wantOverridden;
};

class ResolveRegionTest : public ::testing::TestWithParam<RegionCase> {};

TEST_P(ResolveRegionTest, FollowsThePrecedence) {
  const RegionCase& c = GetParam();
  // The profile name has spaces around it on purpose: unlike the candidates, it must come back
  // untrimmed.
  const Resolution r = ResolveRegion(c.preference, c.env, c.profile, " work ");
  EXPECT_EQ(r.Region, c.wantRegion);
  EXPECT_EQ(r.Source, c.wantSource);
  EXPECT_EQ(r.SourceLabel, c.wantSource.Description());
  EXPECT_EQ(r.Overridden, c.wantOverridden);
  EXPECT_EQ(r.Default, "us-east-2");
  EXPECT_EQ(r.ProfileName, " work ") << "the profile name is kept as given";
}

// Losers are listed in precedence order, as the row with "a", "b" and "c" shows. A variable
// holding only spaces had no value to lose, so the last row lists just the default. That default
// is never blank, so it appears among the losers whenever something else wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveRegionTest,
    ::testing::Values(
        RegionCase{"AllEmpty", "", "", "", "us-east-2", Source::Default, {}},
        RegionCase{"PreferenceBeatsEnvironment", "  ljnyc ", "us-east-2", "", "ljnyc", Source::Preference,
                    {"FERNHOLLOW_REGION", "Built-in default"}},
        RegionCase{"EnvironmentBeatsProfile", "", "ljnyc", "us-west-2", "ljnyc", Source::Environment,
                    {"The fernhollow CLI profile", "Built-in default"}},
        RegionCase{"ProfileBeatsDefault", "", "", "us-west-2", "us-west-2", Source::Profile, {"Built-in default"}},
        RegionCase{"AllSet", "a", "b", "c", "a", Source::Preference,
                    {"FERNHOLLOW_REGION", "The fernhollow CLI profile", "Built-in default"}},
        RegionCase{"BlankCandidatesCountAsEmpty", " \t", "  ", "\n", "us-east-2", Source::Default, {}},
        RegionCase{"BlankEnvironmentIsNotOverridden", "ljnyc", "   ", "", "ljnyc", Source::Preference,
                    {"Built-in default"}}),
    [](const ::testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

TEST(ResolveRegionTest, RecordsTrimmedCandidates) {
  // Each candidate has different white space around it, a space, a newline or a tab, and the
  // losing ones must be recorded trimmed as well.
  const Resolution r = ResolveRegion(" ljnyc ", " us-east-2\n", "\tus-west-2", "default");
  EXPECT_EQ(r.Preference, "ljnyc");
  EXPECT_EQ(r.Env, "us-east-2");
  EXPECT_EQ(r.Profile, "us-west-2");
}

TEST(SourceTest, Labels) {
  EXPECT_EQ(Source::Preference.Description(), "Set in Preferences");
  EXPECT_EQ(Source::Environment.Description(), "FERNHOLLOW_REGION");
  EXPECT_EQ(Source::Profile.Description(), "The fernhollow CLI profile");
  EXPECT_EQ(Source::Default.Description(), "Built-in default");
  EXPECT_EQ(Source{"elsewhere"}.Description(), "Unknown");
  // A default-constructed Source has an empty Value, which equals none of the constants.
  EXPECT_EQ(Source{}.Description(), "Unknown");
}

TEST(ResolutionTest, JSONKeysInOrderWithAListForOverridden) {
  // The exact text fixes the key order and shows that empty candidates are written as "" and not
  // left out.
  EXPECT_EQ(ResolveRegion("", "ljnyc", "", "work").toJSON().dump(),
            R"({"region":"ljnyc","source":"environment","sourceLabel":"FERNHOLLOW_REGION","preference":"",)"
            R"("env":"ljnyc","profile":"","default":"us-east-2","profileName":"work",)"
            R"("overridden":["Built-in default"]})");
  EXPECT_EQ(Resolution{}.toJSON()["overridden"].dump(), "[]") << "never null";
  // The assignment uses the free to_json overload, and the comparison checks that it gives the
  // same result as calling toJSON directly.
  nlohmann::ordered_json viaADL = ResolveRegion("", "", "", "default");
  EXPECT_EQ(viaADL, ResolveRegion("", "", "", "default").toJSON());
}

TEST(ValidateRegionTest, LengthBeforeShape) {
  const std::string shape =
      "a region looks like \"us-east-2\" or \"ljnyc\", using lowercase letters, digits and hyphens";
  const std::string tooLong = "that region name is too long";
  struct Case {
    std::string region, want;
  };
  // The limit applies after trimming, so 63 letters with a space on each side, 65 bytes in all,
  // still pass. Trimming removes white space only at the ends: the newline inside "ljnyc\n2" stays
  // and fails the shape check.
  const Case cases[] = {
      {"us-east-2", ""},
      {"ljnyc", ""},
      {"a", ""},
      {"9", ""},
      {"  us-west-2 ", ""},
      {"", ""},
      {"   ", ""},
      {std::string(63, 'a'), ""},
      {std::string(64, 'a'), tooLong},
      {std::string(64, 'A'), tooLong},  // too long and the wrong shape: the length is told
      {" " + std::string(63, 'a') + " ", ""},
      {"US-EAST-2", shape},
      {"LJNYC", shape},
      {"-ljnyc", shape},
      {"ljnyc-", shape},
      {"us_east_2", shape},
      {"us east", shape},
      {"us.east", shape},
      {"ljnyc\n2", shape},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidateRegion(c.region).message(), c.want) << "region: " << c.region;
}

}  // namespace
}  // namespace desktop::prefs
