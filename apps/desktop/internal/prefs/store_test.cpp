/*
 * Checks how the store settles the active profile and region from saved preferences, environment
 * variables, the settings file and built-in defaults, and what it logs and writes on the way.
 * Store::Open takes no arguments and finds its files through the environment, so a TestEnv has to
 * exist before the store is opened. A test then seeds files or variables, opens the store, and
 * compares its getters, the Diagnose report, captured log lines and the exact text of the
 * preferences file. A log capture starts before Open when loading is under test and after it when
 * only the saves matter.
 */
#include "apps/desktop/internal/prefs/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/internal/prefs/test_env.h"
#include "pkg/base/log.h"

namespace desktop::prefs {
namespace {

using profileclient::Identity;
using testing::TestEnv;

// The Errors passed in is empty, so the text tells only of the store's own loading. The tests take
// "" to mean that the preferences file is missing or was read without trouble.
std::string problemOf(Store& store) { return store.Diagnose(Errors{}).PreferencesProblem; }

// Path already names the file although nothing exists there yet. The folder is checked after the
// getters and Diagnose have run, so those calls are shown to create nothing either.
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
  // Identity's equality must leave RegionSource out: both comparisons in this test give only
  // region and profile, while the source changes from the built-in default to FERNHOLLOW_REGION.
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
  // FERNHOLLOW_REGION is still ljnyc at this point, so the source can change only because a saved
  // region outranks the variable.
  ASSERT_FALSE(store->SetRegion("us-west-2"));
  EXPECT_EQ(store->Identity().RegionSource, "the preferences file");
}

// A region that service calls refuse is still shown as it is in the report.
TEST(StoreTest, TheReportShowsARefusedRegionAsItIs) {
  TestEnv env;
  env.set("FERNHOLLOW_REGION", "x.attacker.localhost#");
  auto store = Store::Open();
  const Report r = store->Diagnose(Errors{});
  // Env is what the variable holds and Region is the value that won. The '#' would fail the shape
  // check in SetRegion, but a value from the environment does not pass through that check.
  EXPECT_EQ(r.Region.Region, "x.attacker.localhost#");
  EXPECT_EQ(r.Region.Env, "x.attacker.localhost#");
  EXPECT_EQ(store->Identity().Region, "x.attacker.localhost#");
}

// The xdg folder is not created, so the path has to come from the variable alone. Fernhollow goes
// directly beneath it, with no .config in between.
TEST(StoreTest, XDGConfigHomeChoosesTheFolder) {
  TestEnv env;
  const std::string xdg = (env.home() / "xdg").string();
  env.set("XDG_CONFIG_HOME", xdg);
  EXPECT_EQ(Store::Open()->Path(), xdg + "/Fernhollow/preferences.json");
}

// A relative HOME gives no place for the file: one line says so at open,
// nothing is read from or written under the working folder, and saves fail
// as on a computer without a configuration folder.
TEST(StoreTest, ARelativeHomeLeavesPreferencesUnavailable) {
  TestEnv env;
  // The working folder belongs to the whole process, so it is put back at the end for later tests.
  // The checks in between are EXPECT, not ASSERT, so that a failed one still reaches that last
  // line.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(env.home());
  env.set("HOME", ".");
  // With the working folder moved to the home folder, "." leads to this very file. Without it the
  // profile would be default even if the store did follow a relative path.
  TestEnv::write(env.home() / ".config" / "Fernhollow" / "preferences.json", "{\"profile\": \"work\"}\n");
  std::shared_ptr<Store> store;
  {
    // The capture ends with this block, so it holds what Open logs and nothing from the save tried
    // later.
    base::ScopedLogCapture log;
    store = Store::Open();
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "prefs: preferences are not available: neither $XDG_CONFIG_HOME nor $HOME is an "
                               "absolute path"});
  }
  EXPECT_EQ(store->Path(), "");
  EXPECT_EQ(store->Profile(), "default") << "the file under the working folder is not read";
  EXPECT_EQ(store->SetRegion("ljnyc").message(),
            "this computer has no place to store preferences, so a setting cannot be saved here");
  std::filesystem::current_path(before);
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
  // The old region goes to the profile active at load: the saved one, else the environment's, else
  // default. It never overwrites an entry that profile already has. For example, region ljnyc with
  // saved profile home and FERNHOLLOW_PROFILE=work becomes regions.home = ljnyc. In the last row
  // work is active and gets no region, since default's entry is not lent to other profiles.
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
    const Inputs in = store->Inputs();
    EXPECT_EQ(in.ProfileName, c.active);
    EXPECT_EQ(in.Preference, c.preference);

    // Saves the profile setting just as the file had it. If the profile came from the environment
    // or the default, passing its name would add a "profile" key that afterSave does not have, so
    // the empty text is passed instead.
    const std::string saved = c.file.find("\"profile\"") != std::string::npos ? c.active : "";
    ASSERT_FALSE(store->SetProfile(saved));
    // Comparing the whole text also fixes the two-space indent, the order of the entries (default
    // before work), the final newline and the disappearance of the old "region" key.
    EXPECT_EQ(env.readPreferences(), c.afterSave);
  }
}

TEST(StoreTest, UnusableFileIsRecordedAndReplacedByTheNextSave) {
  // Texts are matched by their start and end because the middle holds a path or the JSON parser's
  // own wording.
  struct Case {
    const char* name;
    std::function<void(const TestEnv&)> prepare;
    std::string problemPrefix;
    std::string logPrefix;  // followed by the path and ": "
    std::string problemSuffix = "";
  };
  const Case cases[] = {
      {"NotJSON", [](const TestEnv& env) { env.writePreferences("{\"profile\": \"work\""); },
       "this file is not valid JSON: ", "prefs: could not parse "},
      {"WrongType", [](const TestEnv& env) { env.writePreferences(R"({"profile":"work","regions":[]})"); },
       "this file is not valid JSON: cannot read a JSON array as \"regions\"", "prefs: could not parse "},
      // Refused without waiting for a writer to open its other end.
      {"FIFO",
       [](const TestEnv& env) {
         // mkfifo does not create parent folders, and no save has made this one yet.
         std::filesystem::create_directories(env.preferencesFolder());
         ASSERT_EQ(::mkfifo(env.preferencesPath().c_str(), 0600), 0);
       },
       "read ", "prefs: could not read ", ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    c.prepare(env);
    // Open runs on another thread below, so the capture has to take in lines logged by threads
    // other than the one that made it.
    base::ScopedLogCapture log;
    // An open that waits on a FIFO is freed by opening its other end, so the
    // case fails instead of hanging.
    auto opening = std::async(std::launch::async, [] { return Store::Open(); });
    if (opening.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
      // The test must go on from here rather than return: a future from std::async waits for its
      // thread when destroyed, so leaving with Open still blocked would hang as well.
      ADD_FAILURE() << "waited on " << env.preferencesPath();
      // O_NONBLOCK keeps this open from waiting in its turn. If no reader is there any more it
      // fails at once, hence the check before close.
      const int writer = ::open(env.preferencesPath().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    auto store = opening.get();
    // Both damaged JSON files name the profile work. Getting default shows that such a file is
    // dropped as a whole, not kept field by field.
    EXPECT_EQ(store->Identity(), (Identity{"us-east-2", "default"})) << "runs on defaults";
    EXPECT_TRUE(problemOf(*store).starts_with(c.problemPrefix)) << problemOf(*store);
    EXPECT_TRUE(problemOf(*store).ends_with(c.problemSuffix)) << problemOf(*store);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with(c.logPrefix + env.preferencesPath() + ": ")) << log.lines()[0];

    // A save renames a finished temporary file onto the path, which replaces the FIFO as well as a
    // damaged file. The new content holds only the region set here, nothing salvaged from before.
    ASSERT_FALSE(store->SetRegion("ljnyc"));
    EXPECT_EQ(problemOf(*store), "") << "a successful save clears the problem";
    EXPECT_EQ(env.readPreferences(), "{\n  \"regions\": {\n    \"default\": \"ljnyc\"\n  }\n}\n");
  }
}

TEST(StoreTest, UnreadableFileIsRecorded) {
  TestEnv env;
  std::filesystem::create_directories(env.preferencesPath());  // a folder in the file's place
  base::ScopedLogCapture log;
  auto store = Store::Open();
  // The problem text carries the path itself, so the log line, which puts its own path in front,
  // names it twice. No save follows, because a file cannot be renamed over a folder.
  const std::string problem = "read " + env.preferencesPath() + ": is a directory";
  EXPECT_EQ(problemOf(*store), problem);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"prefs: could not read " + env.preferencesPath() + ": " + problem});
}

// SetRegion writes to the entry of the active profile, so the order of calls matters: us-west-2 is
// set before the switch and lands under default, ljnyc after it and lands under work.
TEST(StoreTest, RegionsAreRememberedPerProfile) {
  TestEnv env;
  auto store = Store::Open();
  ASSERT_FALSE(store->SetRegion("us-west-2"));
  ASSERT_FALSE(store->SetProfile("work"));
  EXPECT_EQ(store->Identity(), (Identity{"us-east-2", "work"})) << "work has no region yet";
  ASSERT_FALSE(store->SetRegion("ljnyc"));
  EXPECT_EQ(env.readPreferences(),
            "{\n  \"profile\": \"work\",\n  \"regions\": {\n    \"default\": \"us-west-2\",\n    \"work\": \"ljnyc\"\n  }\n}\n");

  // Switching profiles is enough to bring back each one's region; no SetRegion call is needed in
  // between.
  ASSERT_FALSE(store->SetProfile("default"));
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
  EXPECT_EQ(env.readPreferences(), "{\n  \"regions\": {\n    \"ci\": \"ljnyc\"\n  }\n}\n");
  // The save stored ci's region but not ci as the profile. Once the variable is gone the store
  // returns to default, which has no entry and so gets the built-in region.
  env.set("FERNHOLLOW_PROFILE", std::nullopt);
  EXPECT_EQ(store->Identity(), (Identity{"us-east-2", "default"}));
}

TEST(StoreTest, SaveAndClearLogLines) {
  TestEnv env;
  env.writeSettings("profiles:\n  default:\n    region: eu-central-1\n");
  env.writePreferences(R"({"regions":{"other":"ljnyc"}})");
  auto store = Store::Open();
  base::ScopedLogCapture log;

  // Surrounding blanks are trimmed before the value is checked and saved. A text of blanks alone
  // therefore becomes empty and clears the preference, as the third save shows.
  ASSERT_FALSE(store->SetRegion("  us-west-2 \t"));
  EXPECT_EQ(store->Inputs().Preference, "us-west-2");
  ASSERT_FALSE(store->SetRegion(""));
  EXPECT_EQ(store->Identity(), (Identity{"eu-central-1", "default"}));
  // The variable outranks the settings file's eu-central-1, so the next clear reports ljnyc. That
  // clear is logged although there is no longer an entry to remove.
  env.set("FERNHOLLOW_REGION", "ljnyc");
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
  // Clearing removes the key instead of storing an empty text, and a file with no settings left is
  // still a valid JSON object.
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
  // Length is checked before shape: 129 hyphens also break the shape rule, since a name may not
  // start with one, yet the answer is about length. The 64 letters are well shaped, so only their
  // number is refused.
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
    // No file existed beforehand, so finding none now shows that the value is refused before
    // anything is written.
    EXPECT_FALSE(env.readPreferences().has_value());
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(StoreTest, ProfilesComeFromTheSettingsFile) {
  TestEnv env;
  env.writeSettings("profiles:\n  work:\n    region: ljnyc\n  Prod:\n");
  auto store = Store::Open();
  const ProfileResolution profiles = store->ProfileResolution();
  // Names are in byte order, so the capital P puts Prod first. Prod is listed although it has no
  // region, and default is listed although the settings file lacks it, which its false flag
  // records.
  EXPECT_EQ(profiles.Available, (std::vector<ProfileInfo>{
                                    {"Prod", "", true}, {"default", "", false}, {"work", "ljnyc", true}}));
  ASSERT_FALSE(store->SetProfile("work"));
  EXPECT_EQ(store->Identity(), (Identity{"ljnyc", "work"}));
  // No region is remembered for work and no variable is set, so the settings file's region is next
  // in line, ahead of the built-in default.
  EXPECT_EQ(store->Resolution().Source, Source::Profile);
  EXPECT_EQ(store->Inputs(), (Inputs{"", "", "ljnyc", "work"}));
}

// Settings are kept from Open until Reload, unlike environment variables, which take effect on the
// next call.
TEST(StoreTest, SettingsReachTheIdentityOnlyAfterAReload) {
  TestEnv env;
  env.writeSettings("profiles:\n  default:\n    region: ljnyc\n");
  auto store = Store::Open();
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
  // No Reload has run since the file was broken, so Diagnose must read the settings again to find
  // the problem. It reports the failure without giving up the list loaded earlier, and Region
  // still answers ljnyc.
  const Report report = store->Diagnose(Errors{});
  EXPECT_TRUE(report.ProfileRegionProblem.starts_with("failed to parse settings file: "))
      << report.ProfileRegionProblem;
  EXPECT_EQ(store->Region(), "ljnyc");

  env.writeSettings("profiles:\n  default:\n    region: us-west-2\n");
  // A good read replaces the kept list and clears the problem, so the store recovers without being
  // opened again.
  store->Reload();
  EXPECT_EQ(store->Diagnose(Errors{}).ProfileRegionProblem, "");
  EXPECT_EQ(store->Region(), "us-west-2");
}

}  // namespace
}  // namespace desktop::prefs
