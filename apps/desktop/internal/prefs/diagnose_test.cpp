/*
 * Checks the report that Store::Diagnose builds and the JSON made from it. The Diagnose tests
 * create a TestEnv for the files and environment variables, open a Store and compare the fields of
 * the returned Report. Where a variable or file changes between Store::Open and Diagnose, the test
 * proves that the value is read at the call and not remembered from opening. Failures of other
 * parts of the program come in through the functions in Errors, and an empty Errors stands for
 * having none of them.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/internal/prefs/platform.h"
#include "apps/desktop/internal/prefs/store.h"
#include "apps/desktop/internal/prefs/test_env.h"
#include "apps/desktop/internal/prefs/testing/platform_facts.h"
#include "pkg/base/log.h"
#include "pkg/base/time.h"

namespace desktop::prefs {
namespace {

using testing::TestEnv;

TEST(DiagnoseTest, ProgramAndPlatform) {
  TestEnv env;
  const Report r = Store::Open()->Diagnose(Errors{});
  EXPECT_EQ(r.AppVersion, FH_APP_VERSION);
  EXPECT_EQ(r.OS, testing::buildOS());
#if defined(__x86_64__)
  EXPECT_EQ(r.Arch, "amd64");
#endif
  EXPECT_FALSE(r.Translocated);
  // The separator goes in front of the program name so that the whole last path component must
  // match, not just the end of a longer name.
  const std::string separator(platform::pathSeparator());
  EXPECT_TRUE(r.Executable.ends_with(separator + testing::programFileName("desktop_prefs_test"))) << r.Executable;
  EXPECT_EQ(r.ExecutableError, "");

  auto generated = base::Time::parseRFC3339(r.GeneratedAt);
  ASSERT_TRUE(generated) << r.GeneratedAt;
  // The report drops fractions of a second and time passes before this line, so the times are
  // compared with a wide margin instead of for equality.
  EXPECT_LT(std::chrono::abs(base::Time::now() - *generated), std::chrono::seconds(60));
  EXPECT_EQ(generated->offsetSeconds(), base::Time::now().inLocal().offsetSeconds()) << "local time zone";
  EXPECT_EQ(r.GeneratedAt.find('.'), std::string::npos) << "whole seconds";
}

TEST(DiagnoseTest, HomeReadings) {
  const std::string home = testing::systemHome();
  ASSERT_FALSE(home.empty());
  const std::string separator(platform::pathSeparator());
  // A second spelling of the same folder: HomeAgrees must hold for it although the texts differ,
  // so comparing the two strings would not be enough.
  const std::string spelled = testing::otherSpelling(home);
  struct Case {
    const char* name;
    std::optional<std::string> homeEnv;
    bool wantSet, wantAgrees;
    std::string wantCredentialsPath;
  };
  // The credentials path is HOME's text put in front of the rest, with no tidying. With "/" as
  // separator, a HOME of "/h/" gives "/h//.fernhollow/credentials.yml", and an empty or unset HOME
  // gives "/.fernhollow/credentials.yml".
  const Case cases[] = {
      {"Equal", home, true, true, home + "/.fernhollow/credentials.yml"},
      {"TrailingSeparator", home + separator, true, true, home + separator + "/.fernhollow/credentials.yml"},
      {"SpelledDifferently", spelled, true, true, spelled + "/.fernhollow/credentials.yml"},
      {"Elsewhere", "/nowhere/else", true, false, "/nowhere/else/.fernhollow/credentials.yml"},
      {"Empty", "", true, false, "/.fernhollow/credentials.yml"},
      {"Unset", std::nullopt, false, false, "/.fernhollow/credentials.yml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    auto store = Store::Open();
    // HOME changes only after the store is open, so the report has to read it when Diagnose runs.
    // HomeDir must still be the system's answer, whatever HOME says.
    env.set("HOME", c.homeEnv);
    const Report r = store->Diagnose(Errors{});
    EXPECT_EQ(r.HomeDir, home);
    EXPECT_EQ(r.HomeDirError, "");
    // Empty and unset HOME both read as "" here; only HomeEnvSet tells them apart.
    EXPECT_EQ(r.HomeEnv, c.homeEnv.value_or(""));
    EXPECT_EQ(r.HomeEnvSet, c.wantSet);
    EXPECT_EQ(r.HomeAgrees, c.wantAgrees);
    EXPECT_EQ(r.Credentials.Path, c.wantCredentialsPath);
    EXPECT_EQ(r.Credentials.Template, "$HOME/.fernhollow/credentials.yml");
    EXPECT_EQ(r.Settings.Template, "$HOME/.fernhollow/settings.yml");
  }
}

// Without HOME the command-line tool's files are "/.fernhollow/...": at the
// root of the current drive, where the settings are really read from.
TEST(DiagnoseTest, WithoutHomeTheFilesAreAtTheDriveRoot) {
  if (const std::string why = testing::driveRootUnavailable(); !why.empty()) GTEST_SKIP() << why;
  TestEnv env;
  std::filesystem::path root;
  const auto claimed = testing::claimDriveRoot(&root);
  TestEnv::write(root / ".fernhollow" / "settings.yml", "profiles:\n  default:\n    region: ljnyc\n");
  TestEnv::write(root / ".fernhollow" / "credentials.yml", "profiles: {}\n");
  const std::filesystem::path before = std::filesystem::current_path();
  // On Windows a path that starts with a slash but names no drive belongs to the current drive, so
  // the working folder decides which root is read. It must be set before Open and kept until
  // Diagnose has returned.
  std::filesystem::current_path(root);
  env.set("HOME", std::nullopt);

  auto store = Store::Open();
  const Report r = store->Diagnose(Errors{});
  std::filesystem::current_path(before);
  EXPECT_EQ(r.Settings.Path, "/.fernhollow/settings.yml");
  EXPECT_TRUE(r.Settings.Exists && r.Settings.Readable);
  EXPECT_EQ(r.Credentials.Path, "/.fernhollow/credentials.yml");
  EXPECT_TRUE(r.Credentials.Exists && r.Credentials.Readable);
  // "profiles: {}" is 12 characters and the newline makes 13, so this also shows that the file
  // found is the one written above.
  EXPECT_EQ(r.Credentials.Size, 13);
  EXPECT_EQ(r.Region.Region, "ljnyc") << "the settings at the drive's root were read";
  EXPECT_FALSE(r.HomeEnvSet);
  EXPECT_FALSE(r.HomeAgrees);
}

TEST(DiagnoseTest, FilesAndIdentity) {
  TestEnv env;
  env.writeSettings("profiles:\n  work:\n    region: ljnyc\n");
  env.set("FERNHOLLOW_PROFILE", "work");
  env.set("FERNHOLLOW_REGION", "us-west-2");
  auto store = Store::Open();
  // SetRegion gives back something false on success. No other line of this test writes
  // preferences, and the checks below expect that file to exist.
  ASSERT_FALSE(store->SetRegion("eu-west-1"));

  const Report r = store->Diagnose(Errors{});
  EXPECT_EQ(r.Profile, "work");
  EXPECT_EQ(r.ProfileSource, "FERNHOLLOW_PROFILE") << "the label, not the source value";
  EXPECT_EQ(r.Profiles, store->ProfileResolution());
  // The region has three candidates here: "eu-west-1" saved in the preferences, "us-west-2" from
  // the environment and "ljnyc" from the settings file for profile "work". Comparing with
  // ResolveRegion keeps the report on the same precedence as the rest of the module.
  EXPECT_EQ(r.Region, ResolveRegion("eu-west-1", "us-west-2", "ljnyc", "work"));
  EXPECT_FALSE(r.Credentials.Exists);
  EXPECT_EQ(r.Credentials.Problem, "") << "a missing file is no problem";
  EXPECT_TRUE(r.Settings.Exists && r.Settings.Readable);
  EXPECT_EQ(r.Preferences.Path, env.preferencesPath());
  EXPECT_EQ(r.Preferences.Template, "");
  EXPECT_TRUE(r.Preferences.Exists && r.Preferences.Readable);
  EXPECT_EQ(r.PreferencesProblem, "");
  EXPECT_EQ(r.PreferencesLocationProblem, "");
  EXPECT_EQ(r.ProfileRegionProblem, "");
}

TEST(DiagnoseTest, ReReadsTheSettingsFile) {
  TestEnv env;
  auto store = Store::Open();
  // Written after the store was opened, so a region remembered from Open could not be "ljnyc".
  env.writeSettings("profiles:\n  default:\n    region: ljnyc\n");
  EXPECT_EQ(store->Diagnose(Errors{}).Region.Region, "ljnyc");
}

TEST(DiagnoseTest, StoreWithoutAPlace) {
  TestEnv env;
  env.set(testing::noConfigFolder(false));
  const Report r = Store::Open()->Diagnose(Errors{});
  // In field order: no template, the path text "not available", not existing, not readable, no
  // problem, size 0, no time. The reason is reported in PreferencesLocationProblem, not in the
  // file's own Problem.
  EXPECT_EQ(r.Preferences, (FileCheck{"", "not available", false, false, "", 0, ""}));
  EXPECT_EQ(r.PreferencesLocationProblem, testing::noConfigFolderMessage());
}

TEST(DiagnoseTest, ErrorSources) {
  // The quarter second and the +02:00 offset are deliberate: the report must give
  // "2024-05-01T10:00:00+02:00", dropping the fraction but keeping the offset instead of
  // converting it.
  const base::Time failedAt = base::Time::parseRFC3339("2024-05-01T10:00:00.25+02:00").value();
  struct Case {
    const char* name;
    Errors errors;
    std::string fleetError, fleetErrorAt, issuesError, connectedRegion, connectedProfile;
    bool connectedRefused;
  };
  // Each Errors value lists Fleet, Issues and Signing in that order. A nullptr makes an empty
  // std::function, and calling one throws std::bad_function_call, so Diagnose must test each
  // before use. A time that comes without a failure message is left out of the report.
  const Case cases[] = {
      {"NoSources", {}, "", "", "", "", "", false},
      {"NothingFailedNothingBuilt",
       {[] { return FleetFailure{}; }, [] { return std::string(); }, [] { return profileclient::Attempt{}; }},
       "", "", "", "", "", false},
      {"FleetFailureWithTime", {[&] { return FleetFailure{"list failed: timeout", failedAt}; }, nullptr, nullptr},
       "list failed: timeout", "2024-05-01T10:00:00+02:00", "", "", "", false},
      {"FleetFailureWithoutTime", {[] { return FleetFailure{"list failed", base::Time()}; }, nullptr, nullptr},
       "list failed", "", "", "", "", false},
      {"TimeWithoutFailure", {[&] { return FleetFailure{"", failedAt}; }, nullptr, nullptr}, "", "", "", "", "",
       false},
      {"IssuesFailure", {nullptr, [] { return std::string("feed: not activated"); }, nullptr}, "", "",
       "feed: not activated", "", "", false},
      {"BuiltAndServed",
       {nullptr, nullptr, [] { return profileclient::Attempt{{"ljnyc", "work"}, true, false}; }}, "", "", "", "ljnyc",
       "work", false},
      {"BuiltAndRefused",
       {nullptr, nullptr, [] { return profileclient::Attempt{{"ljnyc", "work"}, true, true}; }}, "", "", "", "ljnyc",
       "work", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    const Report r = Store::Open()->Diagnose(c.errors);
    EXPECT_EQ(r.FleetError, c.fleetError);
    EXPECT_EQ(r.FleetErrorAt, c.fleetErrorAt);
    EXPECT_EQ(r.IssuesError, c.issuesError);
    EXPECT_EQ(r.ConnectedRegion, c.connectedRegion);
    EXPECT_EQ(r.ConnectedProfile, c.connectedProfile);
    EXPECT_EQ(r.ConnectedRefused, c.connectedRefused);
  }
}

// Needs ordered_json, which iterates in insertion order; plain nlohmann::json sorts its keys, and
// the order checks would then prove nothing.
std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(ReportTest, JSONKeysInThePagesOrder) {
  // Fills the eight optional texts, giving 28 keys; the default report further down has the other
  // 20. connectedRegion and connectedProfile are not optional and stay even when empty.
  Report full;
  full.ExecutableError = "e";
  full.HomeDirError = "h";
  full.PreferencesProblem = "p";
  full.PreferencesLocationProblem = "l";
  full.ProfileRegionProblem = "s";
  full.FleetError = "f";
  full.FleetErrorAt = "2024-05-01T10:00:00Z";
  full.IssuesError = "i";
  EXPECT_EQ(keysOf(full.toJSON()),
            (std::vector<std::string>{"appVersion", "os", "arch", "executable", "executableError", "translocated",
                                      "homeDir", "homeDirError", "homeEnv", "homeEnvSet", "homeAgrees", "profile",
                                      "profileSource", "profiles", "credentials", "settings", "preferences",
                                      "preferencesProblem", "preferencesLocationProblem", "region", "connectedRegion",
                                      "connectedProfile", "connectedRefused", "profileRegionProblem", "fleetError",
                                      "fleetErrorAt", "issuesError", "generatedAt"}));
  EXPECT_EQ(keysOf(Report{}.toJSON()),
            (std::vector<std::string>{"appVersion", "os", "arch", "executable", "translocated", "homeDir", "homeEnv",
                                      "homeEnvSet", "homeAgrees", "profile", "profileSource", "profiles", "credentials",
                                      "settings", "preferences", "region", "connectedRegion", "connectedProfile",
                                      "connectedRefused", "generatedAt"}))
      << "empty optional keys are left out";
}

// Whatever the files hold, the report shows paths, names, sizes and times
// only: canary values put into every file and variable must not appear.
TEST(DiagnoseTest, NeverCarriesCredentialsOrFileContents) {
  // Each canary marks one place it could leak from. ONLYINCREDENTIALSCANARY is a profile name
  // found only in the credentials file, so even names from that file must stay out of the report.
  const std::vector<std::string> canaries = {"AKIDCANARY7Q", "SECRETCANARYx9", "ENVKEYCANARY", "ENVSECRETCANARY",
                                             "ONLYINCREDENTIALSCANARY", "PREFSCANARY", "SETTINGSCANARY"};
  const std::string credentials =
      "profiles:\n"
      "  default:\n"
      "    current:\n      accessKeyID: AKIDCANARY7Q\n      secretAccessKey: SECRETCANARYx9\n"
      "    global:\n      accessKeyID: AKIDCANARY7Q\n      secretAccessKey: SECRETCANARYx9\n"
      "  ONLYINCREDENTIALSCANARY:\n"
      "    current:\n      accessKeyID: AKIDCANARY7Q\n      secretAccessKey: SECRETCANARYx9\n";
  struct Case {
    const char* name;
    std::string settings;
    std::string preferences;
  };
  // The second case breaks the syntax with an unclosed bracket and an unfinished string; the third
  // parses but has a list where a map or a string belongs. Error texts for such input could quote
  // it, which is how contents might slip into the report or log.
  const Case cases[] = {
      {"Readable files", "profiles:\n  default:\n    region: ljnyc\n", R"({"profile":"default"})"},
      {"Malformed files", "profiles:\n  default: [SETTINGSCANARY\n", "{\"profile\": \"PREFSCANARY"},
      {"Files of the wrong shape", "profiles:\n  - SETTINGSCANARY\n", R"({"profile":["PREFSCANARY"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    env.set("FERNHOLLOW_ACCESS_KEY_ID", "ENVKEYCANARY");
    env.set("FERNHOLLOW_SECRET_ACCESS_KEY", "ENVSECRETCANARY");
    env.writeCredentials(credentials);
    env.writeSettings(c.settings);
    env.writePreferences(c.preferences);

    // Starts before Open so that messages logged while the files are first loaded are searched
    // too.
    base::ScopedLogCapture log;
    auto store = Store::Open();
    const std::string json = store->Diagnose(Errors{}).toJSON().dump();
    // Without this check the test would also pass if no file had been found, since an empty report
    // holds no canary.
    EXPECT_NE(json.find("\"readable\":true"), std::string::npos) << "the files were looked at";
    for (const auto& canary : canaries) {
      EXPECT_EQ(json.find(canary), std::string::npos) << canary << " in " << json;
      for (const auto& line : log.lines()) EXPECT_EQ(line.find(canary), std::string::npos) << canary << " in " << line;
    }
  }
}

}  // namespace
}  // namespace desktop::prefs
