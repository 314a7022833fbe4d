/*
 * Checks the preferences store from the outside, against real files and environment variables that
 * a TestEnv sets up for each case. A test usually puts variables and files in place, opens a
 * store, calls a setter, and compares the identity in memory, the exact text of the file and the
 * log lines. Files have to be there before Open, or before a Reload in the case of settings, while
 * variables may change afterwards and show in the next call. A log capture is created just before
 * the steps whose lines are checked, so earlier lines do not count.
 */
#include "apps/desktop/internal/prefs/store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/internal/prefs/platform.h"
#include "apps/desktop/internal/prefs/test_env.h"
#include "apps/desktop/internal/prefs/testing/platform_facts.h"
#include "pkg/base/log.h"
#include "pkg/base/testing/fifo.h"

namespace desktop::prefs {
namespace {

using profileclient::Identity;
using testing::TestEnv;

// Builds a new report on each call, so the same store can be asked before and after a save; an
// empty text means there is no problem to show.
std::string problemOf(Store& store) { return store.Diagnose(Errors{}).PreferencesProblem; }

TEST(StoreTest, FirstStartUsesDefaultsAndWritesNothing) {
  TestEnv env;
  auto store = Store::Open();
  EXPECT_EQ(store->Identity(), (Identity{"us-east-2", "default"}));
  EXPECT_EQ(store->Path(), env.preferencesPath());
  EXPECT_EQ(store->Region(), "us-east-2");
  EXPECT_EQ(store->Profile(), "default");
  EXPECT_EQ(problemOf(*store), "");
  EXPECT_FALSE(std::filesystem::exists(env.preferencesFolder())) << "no file until the first save";

  env.set("FERNHOLLOW_PROFILE", "ci");
  env.set("FERNHOLLOW_REGION", "ljnyc");
  EXPECT_EQ(store->Identity(), (Identity{"ljnyc", "ci"})) << "the environment is read on every call";
}

// A refused region names where it came from, so the identity carries that.
TEST(StoreTest, IdentityNamesWhereTheRegionCameFrom) {
  TestEnv env;
  auto store = Store::Open();
  EXPECT_EQ(store->Identity().RegionSource, "the built-in default");
  env.set("FERNHOLLOW_REGION", "ljnyc");
  EXPECT_EQ(store->Identity().RegionSource, "FERNHOLLOW_REGION");
  base::ScopedLogCapture log;
  ASSERT_FALSE(store->SetRegion("us-west-2"));
  // The variable is still set to ljnyc, so this also shows that a saved region wins over the
  // environment.
  EXPECT_EQ(store->Identity().RegionSource, "the preferences file");
}

// A region that service calls refuse is still shown as it is in the report.
TEST(StoreTest, TheReportShowsARefusedRegionAsItIs) {
  TestEnv env;
  env.set("FERNHOLLOW_REGION", "x.attacker.localhost#");
  auto store = Store::Open();
  const Report r = store->Diagnose(Errors{});
  EXPECT_EQ(r.Region.Region, "x.attacker.localhost#");
  EXPECT_EQ(r.Region.Env, "x.attacker.localhost#");
  EXPECT_EQ(store->Identity().Region, "x.attacker.localhost#");
}

// XDG_CONFIG_HOME, on Windows AppData.
TEST(StoreTest, TheConfigFolderVariableChoosesTheFolder) {
  TestEnv env;
  const std::string folder = (env.home() / "config").string();
  env.set(testing::configFolderVariable(), folder);
  const std::string separator(platform::pathSeparator());
  EXPECT_EQ(Store::Open()->Path(), folder + separator + "Fernhollow" + separator + "preferences.json");
}

// A relative HOME (on Windows AppData) gives no place for the file: one line
// says so at open, nothing is read from or written under the working folder,
// and saves fail as on a computer without a configuration folder.
TEST(StoreTest, ARelativeConfigFolderLeavesPreferencesUnavailable) {
  TestEnv env;
  // The working folder belongs to the whole process, so it is put back at the end; otherwise later
  // tests would resolve relative paths from this test's home.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(env.home());
  env.set(testing::relativeConfigFolder());
  // A decoy: the relative folder, resolved from the working folder, leads to this file, so a store
  // that used the relative path would report profile work instead of default.
  TestEnv::write(env.home() / testing::relativeFernhollowFolder() / "preferences.json", "{\"profile\": \"work\"}\n");
  std::shared_ptr<Store> store;
  {
    base::ScopedLogCapture log;
    store = Store::Open();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"prefs: preferences are not available: " +
                                                    testing::relativeConfigFolderMessage()});
  }
  EXPECT_EQ(store->Path(), "");
  EXPECT_EQ(store->Profile(), "default") << "the file under the working folder is not read";
  EXPECT_EQ(store->SetRegion("ljnyc").message(),
            "this computer has no place to store preferences, so a setting cannot be saved here");
  std::filesystem::current_path(before);
}

// Every way of leaving no configuration folder (on Windows AppData unset or
// empty): the platform's reason in the report, every save refused.
TEST(StoreTest, NoConfigFolderRefusesEverySave) {
  for (const bool emptyValues : {false, true}) {
    SCOPED_TRACE(emptyValues ? "empty" : "unset");
    TestEnv env;
    env.set(testing::noConfigFolder(emptyValues));
    base::ScopedLogCapture log;
    auto store = Store::Open();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"prefs: preferences are not available: " +
                                                    testing::noConfigFolderMessage()});
    EXPECT_EQ(store->Path(), "");
    const Report report = store->Diagnose(Errors{});
    EXPECT_EQ(report.PreferencesLocationProblem, testing::noConfigFolderMessage());
    EXPECT_EQ(report.Preferences.Path, "not available");
    const std::string refused = "this computer has no place to store preferences, so a setting cannot be saved here";
    EXPECT_EQ(store->SetRegion("ljnyc").message(), refused);
    EXPECT_EQ(store->SetRegion("").message(), refused) << "clearing too";
    EXPECT_EQ(store->SetProfile("work").message(), refused);
    EXPECT_EQ(store->SetProfile("").message(), refused);
    // A refused save must not linger in memory either: if it did, ljnyc would be shown until the
    // next start and then vanish.
    EXPECT_EQ(store->Identity(), (Identity{"us-east-2", "default"}));
    EXPECT_FALSE(std::filesystem::exists(env.preferencesFolder()));
  }
}

// The old single-region layout is converted in memory at load and written
// in the new layout at the next save.
TEST(StoreTest, MigratesTheSingleRegionLayout) {
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> envProfile;
    std::string active;      // the profile active after Open
    std::string preference;  // the region remembered for it
    std::string afterSave;   // the file after saving the same profile again
  };
  // The old region goes to the profile active at Open: the file's own profile, else the
  // variable's, else default. An entry already present for that profile is kept instead, and
  // either way the old key is gone after the save. NewLayoutUnchanged has nothing to convert: work
  // is active but the only region belongs to default, so the preference is empty.
  const Case cases[] = {
      {"RegionBelongedToDefault", R"({"region":"ljnyc"})", std::nullopt, "default", "ljnyc",
       "{\n  \"regions\": {\n    \"default\": \"ljnyc\"\n  }\n}\n"},
      {"RegionBelongedToTheEnvironmentProfile", R"({"region":"ljnyc"})", "work", "work", "ljnyc",
       "{\n  \"regions\": {\n    \"work\": \"ljnyc\"\n  }\n}\n"},
      {"SavedProfileBeatsTheEnvironment", R"({"region":"ljnyc","profile":"home"})", "work", "home", "ljnyc",
       "{\n  \"profile\": \"home\",\n  \"regions\": {\n    \"home\": \"ljnyc\"\n  }\n}\n"},
      {"ExistingEntryWins", R"({"region":"ljnyc","regions":{"default":"us-west-2"}})", std::nullopt, "default",
       "us-west-2", "{\n  \"regions\": {\n    \"default\": \"us-west-2\"\n  }\n}\n"},
      {"OtherEntriesKept", R"({"region":"ljnyc","regions":{"work":"us-west-2"}})", std::nullopt, "default", "ljnyc",
       "{\n  \"regions\": {\n    \"default\": \"ljnyc\",\n    \"work\": \"us-west-2\"\n  }\n}\n"},
      {"NewLayoutUnchanged", R"({"regions":{"default":"ljnyc"}})", "work", "work", "",
       "{\n  \"regions\": {\n    \"default\": \"ljnyc\"\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    env.set("FERNHOLLOW_PROFILE", c.envProfile);
    env.writePreferences(c.file);
    auto store = Store::Open();
    // Read before any save, so these values can only come from the conversion in memory.
    const Inputs in = store->Inputs();
    EXPECT_EQ(in.ProfileName, c.active);
    EXPECT_EQ(in.Preference, c.preference);

    // The save has to change nothing but the layout. A file without a profile is saved with an
    // empty one, because saving the active name would add a profile key: for {"region":"ljnyc"}
    // the result must hold regions alone.
    const std::string saved = c.file.find("\"profile\"") != std::string::npos ? c.active : "";
    ASSERT_FALSE(store->SetProfile(saved));
    EXPECT_EQ(env.readPreferences(), c.afterSave);
  }
}

struct UnusableCase {
  const char* name;
  std::function<std::string()> unavailable;  // "" where the case can be made here, else why not
  std::function<void(const TestEnv&)> prepare;
  std::string problemPrefix;
  std::string logPrefix;  // followed by the path and ": "
  // Any text ends with an empty suffix, so a row that leaves this out is checked by its prefix
  // alone.
  std::string problemSuffix = "";
};

// Failure messages name the row, not its bytes.
void PrintTo(const UnusableCase& c, std::ostream* out) { *out << c.name; }

class UnusableFileTest : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableFileTest, IsRecordedAndReplacedByTheNextSave) {
  const UnusableCase& c = GetParam();
  if (const std::string why = c.unavailable(); !why.empty()) GTEST_SKIP() << why;
  TestEnv env;
  c.prepare(env);
  base::ScopedLogCapture log;
  // An open that waits on a FIFO is freed by opening its other end, so the
  // case fails instead of hanging.
  auto opening = std::async(std::launch::async, [] { return Store::Open(); });
  // After five seconds the failure is recorded and the FIFO's other end is opened, because get()
  // below, and the future's destructor too, would otherwise keep waiting for Open to return.
  if (opening.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    ADD_FAILURE() << "waited on " << env.preferencesPath();
    base::testing::releaseFifoReader(env.preferencesPath());
  }
  auto store = opening.get();
  EXPECT_EQ(store->Identity(), (Identity{"us-east-2", "default"})) << "runs on defaults";
  EXPECT_TRUE(problemOf(*store).starts_with(c.problemPrefix)) << problemOf(*store);
  EXPECT_TRUE(problemOf(*store).ends_with(c.problemSuffix)) << problemOf(*store);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with(c.logPrefix + env.preferencesPath() + ": ")) << log.lines()[0];

  ASSERT_FALSE(store->SetRegion("ljnyc"));
  EXPECT_EQ(problemOf(*store), "") << "a successful save clears the problem";
  // The whole file is given up, not just the bad part: in WrongType the profile work could be
  // read, yet it is neither in the identity above nor in the new file.
  EXPECT_EQ(env.readPreferences(), "{\n  \"regions\": {\n    \"default\": \"ljnyc\"\n  }\n}\n");
}

// The first two rows fail while parsing and the last while reading, which shows in both texts:
// "this file is not valid JSON" goes with "could not parse", and "read" with "could not read".
INSTANTIATE_TEST_SUITE_P(
    Rows, UnusableFileTest,
    ::testing::Values(
        UnusableCase{"NotJSON", testing::availableEverywhere, [](const TestEnv& env) { env.writePreferences("{\"profile\": \"work\""); },
                     "this file is not valid JSON: ", "prefs: could not parse "},
        UnusableCase{"WrongType", testing::availableEverywhere,
                     [](const TestEnv& env) { env.writePreferences(R"({"profile":"work","regions":[]})"); },
                     "this file is not valid JSON: cannot read a JSON array as \"regions\"", "prefs: could not parse "},
        // Refused without waiting for a writer to open its other end.
        UnusableCase{"FIFO", base::testing::fifosUnavailable,
                     [](const TestEnv& env) {
                       std::filesystem::create_directories(env.preferencesFolder());
                       ASSERT_TRUE(base::testing::makeFifo(env.preferencesPath()));
                     },
                     "read ", "prefs: could not read ", ": not a regular file"}),
    [](const ::testing::TestParamInfo<UnusableCase>& info) { return std::string(info.param.name); });

TEST(StoreTest, UnreadableFileIsRecorded) {
  TestEnv env;
  std::filesystem::create_directories(env.preferencesPath());  // a folder in the file's place
  base::ScopedLogCapture log;
  auto store = Store::Open();
  const std::string problem = "read " + env.preferencesPath() + ": is a directory";
  EXPECT_EQ(problemOf(*store), problem);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"prefs: could not read " + env.preferencesPath() + ": " + problem});
}

TEST(StoreTest, RegionsAreRememberedPerProfile) {
  TestEnv env;
  auto store = Store::Open();
  ASSERT_FALSE(store->SetRegion("us-west-2"));
  ASSERT_FALSE(store->SetProfile("work"));
  EXPECT_EQ(store->Identity(), (Identity{"us-east-2", "work"})) << "work has no region yet";
  ASSERT_FALSE(store->SetRegion("ljnyc"));
  EXPECT_EQ(env.readPreferences(),
            "{\n  \"profile\": \"work\",\n  \"regions\": {\n    \"default\": \"us-west-2\",\n    \"work\": \"ljnyc\"\n  }\n}\n");

  ASSERT_FALSE(store->SetProfile("default"));
  // No region is saved here: going back to default is enough to bring its us-west-2 back, and the
  // same holds for work and ljnyc below.
  EXPECT_EQ(store->Identity(), (Identity{"us-west-2", "default"}));
  ASSERT_FALSE(store->SetProfile("work"));
  EXPECT_EQ(store->Identity(), (Identity{"ljnyc", "work"}));

  // A fresh store reads the same back.
  EXPECT_EQ(Store::Open()->Identity(), (Identity{"ljnyc", "work"}));
}

TEST(StoreTest, RegionIsSavedUnderTheProfileActiveNow) {
  TestEnv env;
  env.set("FERNHOLLOW_PROFILE", "ci");
  auto store = Store::Open();
  ASSERT_FALSE(store->SetRegion("ljnyc"));
  // The region is filed under ci, yet no profile key is written: a name that comes from the
  // environment is not turned into a saved choice.
  EXPECT_EQ(env.readPreferences(), "{\n  \"regions\": {\n    \"ci\": \"ljnyc\"\n  }\n}\n");
  env.set("FERNHOLLOW_PROFILE", std::nullopt);
  EXPECT_EQ(store->Identity(), (Identity{"us-east-2", "default"}));
}

TEST(StoreTest, SaveAndClearLogLines) {
  TestEnv env;
  // Gives default a region in the settings, so that clearing the saved one has something other
  // than the built-in us-east-2 to fall back to.
  env.writeSettings("profiles:\n  default:\n    region: eu-central-1\n");
  env.writePreferences(R"({"regions":{"other":"ljnyc"}})");
  auto store = Store::Open();
  base::ScopedLogCapture log;

  ASSERT_FALSE(store->SetRegion("  us-west-2 \t"));
  EXPECT_EQ(store->Inputs().Preference, "us-west-2");
  ASSERT_FALSE(store->SetRegion(""));
  EXPECT_EQ(store->Identity(), (Identity{"eu-central-1", "default"}));
  env.set("FERNHOLLOW_REGION", "ljnyc");
  // Blanks are trimmed before the value is judged, so this clears just as an empty text does.
  // Nothing is saved for default by now, but a line is still logged. The variable set above wins
  // over the settings, so that line names ljnyc rather than eu-central-1.
  ASSERT_FALSE(store->SetRegion("   "));
  ASSERT_FALSE(store->SetProfile("  work "));

  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "prefs: region preference for profile default saved as us-west-2",
                             "prefs: region preference for profile default cleared, falling back to eu-central-1",
                             "prefs: region preference for profile default cleared, falling back to ljnyc",
                             "prefs: signing as profile work in region ljnyc",
                         }));
  EXPECT_EQ(env.readPreferences(), "{\n  \"profile\": \"work\",\n  \"regions\": {\n    \"other\": \"ljnyc\"\n  }\n}\n")
      << "clearing leaves other profiles' entries alone";
}

TEST(StoreTest, ClearingTheProfileFollowsTheEnvironment) {
  TestEnv env;
  auto store = Store::Open();
  ASSERT_FALSE(store->SetProfile("work"));
  env.set("FERNHOLLOW_PROFILE", "ci");
  EXPECT_EQ(store->Identity().Profile, "work") << "a saved profile beats the environment";
  ASSERT_FALSE(store->SetProfile(""));
  EXPECT_EQ(store->Identity().Profile, "ci");
  // With nothing left to remember, the save still writes a file, holding an empty object with no
  // regions or profile key.
  EXPECT_EQ(env.readPreferences(), "{}\n");
  env.set("FERNHOLLOW_PROFILE", std::nullopt);
  EXPECT_EQ(store->Identity().Profile, "default");
}

TEST(StoreTest, ValidationFailureChangesNothing) {
  struct Case {
    const char* name;
    std::function<base::Error(Store&)> save;
    std::string want;
  };
  // In RegionLength, 64 letters have a valid shape, so only the length can be refused. In
  // ProfileLength, 129 hyphens break the shape too, since -work is refused for its leading hyphen,
  // so that row also shows that length is checked before shape.
  const Case cases[] = {
      {"RegionShape", [](Store& s) { return s.SetRegion("US-EAST-2"); },
       "a region looks like \"us-east-2\" or \"ljnyc\", using lowercase letters, digits and hyphens"},
      {"RegionLength", [](Store& s) { return s.SetRegion(std::string(64, 'a')); }, "that region name is too long"},
      {"ProfileShape", [](Store& s) { return s.SetProfile("-work"); },
       "a profile name looks like \"default\", using letters, digits, hyphens, dots and underscores"},
      {"ProfileLength", [](Store& s) { return s.SetProfile(std::string(129, '-')); }, "that profile name is too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    auto store = Store::Open();
    base::ScopedLogCapture log;
    EXPECT_EQ(c.save(*store).message(), c.want);
    EXPECT_EQ(store->Identity(), (Identity{"us-east-2", "default"}));
    EXPECT_FALSE(env.readPreferences().has_value());
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(StoreTest, ProfilesComeFromTheSettingsFile) {
  TestEnv env;
  // Prod has no value at all, which still counts as a profile, with an empty region.
  env.writeSettings("profiles:\n  work:\n    region: ljnyc\n  Prod:\n");
  auto store = Store::Open();
  const ProfileResolution profiles = store->ProfileResolution();
  // The capital P sorts before the lowercase names. The default profile is listed though the
  // settings do not mention it, and its last field is false where those from the file have true.
  EXPECT_EQ(profiles.Available, (std::vector<ProfileInfo>{
                                    {"Prod", "", true}, {"default", "", false}, {"work", "ljnyc", true}}));
  ASSERT_FALSE(store->SetProfile("work"));
  EXPECT_EQ(store->Identity(), (Identity{"ljnyc", "work"}));
  EXPECT_EQ(store->Resolution().Source, Source::Profile);
  // There is no region from a variable and none saved, so two fields are empty and the settings'
  // ljnyc decides.
  EXPECT_EQ(store->Inputs(), (Inputs{"", "", "ljnyc", "work"}));
}

TEST(StoreTest, SettingsReachTheIdentityOnlyAfterAReload) {
  TestEnv env;
  env.writeSettings("profiles:\n  default:\n    region: ljnyc\n");
  auto store = Store::Open();
  // Changed after Open has read the list, without telling the store: the old region must hold
  // until Reload.
  env.writeSettings("profiles:\n  default:\n    region: us-west-2\n");
  EXPECT_EQ(store->Region(), "ljnyc");
  store->Reload();
  EXPECT_EQ(store->Region(), "us-west-2");
}

TEST(StoreTest, UnreadableSettingsKeepTheLastGoodList) {
  TestEnv env;
  env.writeSettings("profiles:\n  default:\n    region: ljnyc\n");
  auto store = Store::Open();
  env.writeSettings("profiles: [unclosed\n");
  // No Reload has been called, yet the report shows the parse error: Diagnose looks at the
  // settings file itself. The region in use stays the last one read without error.
  const Report report = store->Diagnose(Errors{});
  EXPECT_TRUE(report.ProfileRegionProblem.starts_with("failed to parse settings file: "))
      << report.ProfileRegionProblem;
  EXPECT_EQ(store->Region(), "ljnyc");

  env.writeSettings("profiles:\n  default:\n    region: us-west-2\n");
  // A later good read replaces the old list and clears the recorded problem, so one bad edit has
  // no lasting effect.
  store->Reload();
  EXPECT_EQ(store->Diagnose(Errors{}).ProfileRegionProblem, "");
  EXPECT_EQ(store->Region(), "us-west-2");
}

}  // namespace
}  // namespace desktop::prefs
