// Precedence of credentials, region and profile: one row per combination of
// options, environment and files.
#include "pkg/clients/plinth-sdk/configurator/config.h"

#include <gtest/gtest.h>

#include "pkg/base/env.h"
#include "pkg/clients/plinth-sdk/configurator/client_options.h"
#include "pkg/clients/plinth-sdk/configurator/credentials_file.h"
#include "pkg/clients/plinth-sdk/configurator/settings_file.h"
#include "pkg/clients/testing/temp_home.h"

namespace plinth::configurator {
namespace {

using plinth::testing::TempHome;
using Env = std::optional<std::string>;

// The bracket is not closed, so parsing this text fails. A row that holds it and still succeeds
// therefore proves that the file was not read.
constexpr const char* kBroken = "profiles: [this is not: valid\n";

// An empty option and an empty variable both count as not given, so each falls through to the next
// source.
TEST(ResolveProfile, OptionThenEnvironmentThenDefault) {
  TempHome home;
  EXPECT_EQ(ResolveProfile("work"), "work");
  EXPECT_EQ(ResolveProfile(""), "default");
  home.setEnv("FERNHOLLOW_PROFILE", "");
  EXPECT_EQ(ResolveProfile(""), "default");
  home.setEnv("FERNHOLLOW_PROFILE", "home");
  EXPECT_EQ(ResolveProfile(""), "home");
  EXPECT_EQ(ResolveProfile("work"), "work");
}

TEST(LoadDefaults, CredentialsPrecedence) {
  struct Row {
    const char* name;
    // nullopt stands for an unset variable and "" for one set to empty text. Both have rows
    // because both must count as missing.
    Env envKey, envSecret;
    const char* file;  // nullptr: no credentials file
    std::optional<signingv1::Credentials> preset;
    bool anonymous;
    std::optional<std::string> wantKey;  // nullopt: no credentials
    std::string wantSecret;
  };
  const char* fileDefault = "profiles:\n  default:\n    global: {accessKeyID: FILEKEY, secretAccessKey: filesecret}\n";
  // The environment pair is taken whole or not at all: with ENVKEY but no secret the result is
  // FILEKEY with filesecret, not a mix of the two sources. The file's entry is judged by its key
  // ID alone, so HALF is kept without a secret.
  const Row rows[] = {
      {"environment pair wins and the file is not read", "ENVKEY", "envsecret", kBroken, {}, false, "ENVKEY", "envsecret"},
      {"key ID alone is ignored", "ENVKEY", std::nullopt, fileDefault, {}, false, "FILEKEY", "filesecret"},
      {"secret alone is ignored", std::nullopt, "envsecret", fileDefault, {}, false, "FILEKEY", "filesecret"},
      {"empty variables are ignored", "", "", fileDefault, {}, false, "FILEKEY", "filesecret"},
      {"file alone", std::nullopt, std::nullopt, fileDefault, {}, false, "FILEKEY", "filesecret"},
      {"nothing anywhere", std::nullopt, std::nullopt, nullptr, {}, false, std::nullopt, ""},
      {"given credentials win", "ENVKEY", "envsecret", kBroken, signingv1::Credentials{"GIVEN", "g"}, false, "GIVEN", "g"},
      {"anonymous reads neither", "ENVKEY", "envsecret", kBroken, {}, true, std::nullopt, ""},
      {"entry without key ID is skipped", std::nullopt, std::nullopt,
       "profiles:\n  default:\n    global: {accessKeyID: '', secretAccessKey: s}\n", {}, false, std::nullopt, ""},
      {"key ID without secret is kept", std::nullopt, std::nullopt,
       "profiles:\n  default:\n    global: {accessKeyID: HALF}\n", {}, false, "HALF", ""},
      {"other profile's pair is not taken", std::nullopt, std::nullopt,
       "profiles:\n  work:\n    global: {accessKeyID: W, secretAccessKey: w}\n", {}, false, std::nullopt, ""},
  };
  for (const auto& row : rows) {
    // Made anew for each row, so that files and variables of one row cannot decide the next.
    TempHome home;
    home.setEnv("FERNHOLLOW_ACCESS_KEY_ID", row.envKey);
    home.setEnv("FERNHOLLOW_SECRET_ACCESS_KEY", row.envSecret);
    if (row.file) home.writeCredentials(row.file);
    Config config;
    config.Credentials = row.preset;
    config.Anonymous = row.anonymous;
    // An Error is true when it holds a failure, so ASSERT_FALSE here means that loading succeeded.
    ASSERT_FALSE(config.LoadDefaults()) << row.name;
    ASSERT_EQ(config.Credentials.has_value(), row.wantKey.has_value()) << row.name;
    if (config.Credentials) {
      EXPECT_EQ(config.Credentials->KeyID, *row.wantKey) << row.name;
      EXPECT_EQ(config.Credentials->Secret, row.wantSecret) << row.name;
      // IsComplete also needs a region, but LoadDefaults has filled in at least the default by
      // now, so the secret decides. The HALF row has credentials and is still incomplete.
      EXPECT_EQ(config.IsComplete(), !row.wantSecret.empty()) << row.name;
    }
  }
}

TEST(LoadDefaults, RegionPrecedence) {
  struct Row {
    const char* name;
    std::optional<std::string> option;  // nullopt: no WithRegion
    Env env;
    const char* settings;  // nullptr: no settings file
    std::string want;
  };
  const char* settings = "profiles:\n  default:\n    region: ap-south-1\n";
  // The order is option, environment, settings file, built-in default. The first two rows carry a
  // broken settings file, which would fail the load if it were opened although a region is already
  // known.
  const Row rows[] = {
      {"option wins and the settings file is not read", "eu-west-1", "us-west-2", kBroken, "eu-west-1"},
      {"empty option leaves it to the environment", "", "us-west-2", kBroken, "us-west-2"},
      {"environment over the file", std::nullopt, "us-west-2", settings, "us-west-2"},
      {"empty environment leaves it to the file", std::nullopt, "", settings, "ap-south-1"},
      {"file", std::nullopt, std::nullopt, settings, "ap-south-1"},
      {"empty option, no environment, no file", "", std::nullopt, nullptr, "us-east-2"},
      {"profile without region", std::nullopt, std::nullopt, "profiles:\n  default:\n", "us-east-2"},
  };
  for (const auto& row : rows) {
    TempHome home;
    home.setEnv("FERNHOLLOW_REGION", row.env);
    if (row.settings) home.writeSettings(row.settings);
    Config config;
    // Options go in before LoadDefaults, which fills just what is still empty. WithRegion("") sets
    // empty text and so ends up the same as no option.
    if (row.option) {
      ASSERT_FALSE(tamberly::client::ApplyOptions(config, {WithRegion(*row.option)}));
    }
    ASSERT_FALSE(config.LoadDefaults()) << row.name;
    EXPECT_EQ(config.Region, row.want) << row.name;
  }
}

TEST(LoadDefaults, ProfilePrecedenceChoosesTheFileEntries) {
  struct Row {
    const char* name;
    std::optional<std::string> option;
    Env env;
    std::string wantKey, wantRegion;
  };
  // Each profile has its own key ID and its own region, so a row shows that both files are
  // searched under the same profile name.
  const Row rows[] = {
      {"option over environment", "work", "home", "WORK", "eu-west-1"},
      {"empty option leaves it to the environment", "", "home", "HOME", "us-west-2"},
      {"environment", std::nullopt, "home", "HOME", "us-west-2"},
      {"empty environment means default", std::nullopt, "", "DEFAULT", "ap-south-1"},
      {"default", std::nullopt, std::nullopt, "DEFAULT", "ap-south-1"},
  };
  for (const auto& row : rows) {
    TempHome home;
    home.setEnv("FERNHOLLOW_PROFILE", row.env);
    // The home profile keeps its pair under "current" and the others under "global". AccountScope
    // stays at Auto here, and with it either entry is found.
    home.writeCredentials(R"(
profiles:
  default: {global: {accessKeyID: DEFAULT, secretAccessKey: d}}
  work: {global: {accessKeyID: WORK, secretAccessKey: w}}
  home: {current: {accessKeyID: HOME, secretAccessKey: h}}
)");
    home.writeSettings(R"(
profiles:
  default: {region: ap-south-1}
  work: {region: eu-west-1}
  home: {region: us-west-2}
)");
    Config config;
    if (row.option) {
      ASSERT_FALSE(tamberly::client::ApplyOptions(config, {WithProfile(*row.option)}));
    }
    ASSERT_FALSE(config.LoadDefaults()) << row.name;
    ASSERT_TRUE(config.Credentials) << row.name;
    EXPECT_EQ(config.Credentials->KeyID, row.wantKey) << row.name;
    EXPECT_EQ(config.Region, row.wantRegion) << row.name;
    // Profile keeps what the caller gave: with the environment naming "home" and no option it
    // stays empty, though the HOME key was loaded.
    EXPECT_EQ(config.Profile, row.option.value_or("")) << row.name << ": the resolved name is not written back";
  }
}

TEST(LoadDefaults, NeededBrokenFileFailsWithItsText) {
  struct Row {
    const char* name;
    bool brokenCredentials, brokenSettings;
    std::string prefix;
  };
  // In the settings row there is no credentials file at all; that is not an error, so loading goes
  // on and reaches the settings. With both files broken, the credentials error ends the load
  // first.
  const Row rows[] = {
      {"credentials", true, false, "failed to parse credentials file: "},
      {"settings", false, true, "failed to parse settings file: "},
      {"credentials first", true, true, "failed to parse credentials file: "},
  };
  for (const auto& row : rows) {
    TempHome home;
    if (row.brokenCredentials) home.writeCredentials(kBroken);
    if (row.brokenSettings) home.writeSettings(kBroken);
    Config config;
    base::Error err = config.LoadDefaults();
    ASSERT_TRUE(err) << row.name;
    // Compares the start of the message alone, since what follows the prefix is the parser's own
    // wording.
    EXPECT_EQ(err.message().rfind(row.prefix, 0), 0u) << row.name << ": " << err.message();
  }
}

TEST(LoadDefaults, MissingHomeLooksAtTheRootAndSignsNothing) {
  TempHome home;
  // An unset HOME expands to empty text, which leaves the paths starting at "/".
  home.setEnv("HOME", std::nullopt);
  // Both default paths start at the root of the current drive.
  EXPECT_EQ(base::expandEnv(kDefaultCredentialsFilePath), "/.fernhollow/credentials.yml");
  EXPECT_EQ(base::expandEnv(kDefaultSettingsFilePath), "/.fernhollow/settings.yml");
  // Files missing at those paths are no failure: the client goes unsigned to the default region.
  // The test relies on the machine having no such files at its root.
  Config config;
  ASSERT_FALSE(config.LoadDefaults());
  EXPECT_FALSE(config.Credentials);
  EXPECT_EQ(config.Region, "us-east-2");
}

}  // namespace
}  // namespace plinth::configurator
