/*
 * Pins the profile decision, its labels, the offered list, the JSON text and the name check. One
 * parameterised test runs each precedence row through both ResolveProfile and resolveProfileName,
 * which keeps the two implementations in step. The list and validation tests are loops over local
 * tables that print the row's name or input on failure, so one bad row does not hide the others.
 */
#include "apps/desktop/internal/prefs/profile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace desktop::prefs {
namespace {

using plinth::configurator::Profile;

struct ResolveCase {
  const char* name;
  std::string preference, env;
  std::string wantName;
  ProfileSource wantSource;
  std::vector<std::string> wantOverridden;
};

class ResolveProfileTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveProfileTest, FollowsThePrecedence) {
  const ResolveCase& c = GetParam();
  // The configured list is empty because it has no part in choosing the name; it only feeds
  // Available, which is tested further down.
  const ProfileResolution r = ResolveProfile(c.preference, c.env, {});
  EXPECT_EQ(r.Name, c.wantName);
  EXPECT_EQ(resolveProfileName(c.preference, c.env), c.wantName);
  EXPECT_EQ(r.Source, c.wantSource);
  EXPECT_EQ(r.SourceLabel, c.wantSource.Description());
  EXPECT_EQ(r.Overridden, c.wantOverridden);
  EXPECT_EQ(r.Default, "default");
}

// The rows show that a loser is listed only if it had a value: " work " over "ci" lists the
// variable and the default, but "work" over an empty variable lists just the default. The last
// argument turns each row's name into the test's name, so names must be unique and use only
// characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveProfileTest,
    ::testing::Values(
        ResolveCase{"AllEmpty", "", "", "default", ProfileSource::Default, {}},
        ResolveCase{"PreferenceBeatsEnvironment", " work ", "ci", "work", ProfileSource::Preference,
                    {"FERNHOLLOW_PROFILE", "Built-in default"}},
        ResolveCase{"Environment", "", "ci", "ci", ProfileSource::Environment, {"Built-in default"}},
        ResolveCase{"Preference", "work", "", "work", ProfileSource::Preference, {"Built-in default"}},
        ResolveCase{"BlankCandidatesCountAsEmpty", "  ", "\t", "default", ProfileSource::Default, {}}),
    [](const ::testing::TestParamInfo<ResolveCase>& info) { return std::string(info.param.name); });

TEST(ProfileSourceTest, Labels) {
  EXPECT_EQ(ProfileSource::Preference.Description(), "Set in Preferences");
  EXPECT_EQ(ProfileSource::Environment.Description(), "FERNHOLLOW_PROFILE");
  EXPECT_EQ(ProfileSource::Default.Description(), "Built-in default");
  // "profile" is a valid source for a region but not for a profile, so it falls through to
  // "Unknown".
  EXPECT_EQ(ProfileSource{"profile"}.Description(), "Unknown");
}

TEST(AvailableProfilesTest, Cases) {
  struct Case {
    const char* name;
    std::vector<Profile> configured;
    std::string active;
    std::vector<ProfileInfo> want;
  };
  // Expected lists are in byte order, not alphabetical order: "A" (0x41) comes before "_" (0x5F),
  // which comes before "a" (0x61), and a name starting with 0xC3 follows "zeta". The last row also
  // passes an empty active name, which adds no entry.
  const Case cases[] = {
      {"NothingConfigured", {}, "default", {{"default", "", false}}},
      {"ActiveNotListed",
       {{"Prod", "us-west-2"}, {"dev", ""}},
       "work",
       {{"Prod", "us-west-2", true}, {"default", "", false}, {"dev", "", true}, {"work", "", false}}},
      {"ConfiguredDefaultListedOnce", {{"default", "ljnyc"}}, "default", {{"default", "ljnyc", true}}},
      {"BlankNameLeftOut", {{"  ", "ljnyc"}, {"dev", ""}}, "dev", {{"default", "", false}, {"dev", "", true}}},
      {"NamesTrimmedLaterDuplicateWins",
       {{" dev", "a"}, {"dev ", "b"}},
       "default",
       {{"default", "", false}, {"dev", "b", true}}},
      {"ByteOrder",
       {{"beta", ""}, {"Alpha", ""}, {"alpha", ""}, {"_x", ""}},
       "default",
       {{"Alpha", "", true}, {"_x", "", true}, {"alpha", "", true}, {"beta", "", true}, {"default", "", false}}},
      {"NonASCIIAfterASCII", {{"\xC3\xA9t\xC3\xA9", ""}, {"zeta", ""}}, "", {{"default", "", false}, {"zeta", "", true}, {"\xC3\xA9t\xC3\xA9", "", true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(availableProfiles(c.configured, c.active), c.want) << c.name;
}

TEST(ResolveProfileTest, OffersTheActiveProfile) {
  const ProfileResolution r = ResolveProfile("", "work", {{"Prod", "us-west-2"}, {"dev", ""}});
  // The four entries are Prod, default, dev and work, so "work" sits at index 3. The size is
  // asserted first because indexing a shorter vector would be undefined.
  ASSERT_EQ(r.Available.size(), 4u);
  EXPECT_EQ(r.Available[3], (ProfileInfo{"work", "", false}));
}

TEST(ProfileResolutionTest, JSONKeysInOrder) {
  const ProfileResolution r = ResolveProfile("work", "", {{"work", "ljnyc"}});
  // Comparing the whole dumped text catches a moved, missing or renamed key. "default" precedes
  // "work" in the list because it is sorted by name, not by which one is in use.
  EXPECT_EQ(r.toJSON().dump(),
            R"({"name":"work","source":"preference","sourceLabel":"Set in Preferences","preference":"work",)"
            R"("env":"","default":"default","available":[{"name":"default","region":"","configured":false},)"
            R"({"name":"work","region":"ljnyc","configured":true}],"overridden":["Built-in default"]})");
  // This conversion goes through the free to_json function, found by argument-dependent lookup.
  // Reading a const JSON object with [] requires the key to exist, so both lists must be written
  // even when empty.
  const nlohmann::ordered_json empty = ProfileResolution{};
  EXPECT_EQ(empty["available"].dump(), "[]");
  EXPECT_EQ(empty["overridden"].dump(), "[]");
}

TEST(ValidateProfileTest, LengthBeforeShape) {
  const std::string shape =
      "a profile name looks like \"default\", using letters, digits, hyphens, dots and underscores";
  const std::string tooLong = "that profile name is too long";
  struct Case {
    std::string name, want;
  };
  // An empty want means the name is accepted. "." followed by 128 letters is 129 bytes and also
  // has a bad first character, so it shows that length is reported before shape. The two bytes of
  // the non-ASCII letter match neither character class.
  const Case cases[] = {
      {"default", ""},
      {"Work.2_prod-eu", ""},
      {"9lives", ""},
      {" work ", ""},
      {"", ""},
      {std::string(128, 'p'), ""},
      {std::string(129, 'p'), tooLong},
      {"." + std::string(128, 'p'), tooLong},
      {".hidden", shape},
      {"-dash", shape},
      {"_under", shape},
      {"my profile", shape},
      {"w\xC3\xB6rk", shape},
      {"a/b", shape},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidateProfile(c.name).message(), c.want) << "name: " << c.name;
}

}  // namespace
}  // namespace desktop::prefs
