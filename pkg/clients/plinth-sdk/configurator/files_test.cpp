/*
 * Checks that the credentials and settings files load, and that lookups on the loaded records give
 * the right answers, using real files under a temporary home. A test creates its TempHome first,
 * then writes files or sets variables, and loads last, because the variables in a path are
 * expanded at load time. Lookups run only after an assertion has shown that the load gave a
 * record. The LoadFiles tests deal with paths, expansion and error texts; the remaining ones deal
 * with what a parsed record answers, absent entries included.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pkg/clients/plinth-sdk/configurator/credentials_file.h"
#include "pkg/clients/plinth-sdk/configurator/settings_file.h"
#include "pkg/clients/testing/temp_home.h"

namespace plinth::configurator {
namespace {

using plinth::testing::TempHome;

// No file is written before the two loads. Both must succeed with an empty record, so a user who
// has never configured the tool gets no error; the second path lacks its folders as well as its
// file.
TEST(LoadFiles, MissingFileOrFolderReadsAsNoProfiles) {
  TempHome home;
  auto creds = LoadCredentialsFile(kDefaultCredentialsFilePath);
  ASSERT_TRUE(creds) << creds.error().message();
  EXPECT_TRUE(creds->Profiles.empty());
  auto settings = LoadSettingsFile("$HOME/no/such/folder/settings.yml");
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_TRUE(settings->ListProfiles().empty());
}

TEST(LoadFiles, PathExpandsDollarNamesOnly) {
  TempHome home;
  home.writeSettings("profiles:\n  default:\n    region: eu-west-1\n");
  home.setEnv("FH_TEST_DIR", ".fernhollow");
  // With FH_TEST_DIR set to ".fernhollow", both spellings name the file written above. A name left
  // unexpanded would point at a file that does not exist, which loads without error, so the region
  // check is what catches it.
  for (std::string path : {"$HOME/.fernhollow/settings.yml", "${HOME}/${FH_TEST_DIR}/settings.yml"}) {
    auto settings = LoadSettingsFile(path);
    ASSERT_TRUE(settings) << path;
    EXPECT_EQ(settings->Region("default"), "eu-west-1") << path;
  }
  // "~" is not expanded: that file does not exist, which reads as empty.
  auto tilde = LoadSettingsFile("~/.fernhollow/settings.yml");
  ASSERT_TRUE(tilde);
  EXPECT_TRUE(tilde->Profiles.empty());
}

TEST(LoadFiles, HomeOutsideAsciiIsReadAsUtf8) {
  TempHome home;
  // A user folder whose name is not ASCII: the variable's UTF-8 text names it.
  const std::filesystem::path folder = home.dir() / std::filesystem::path(u8"Zo\u00eb \u65e5\u672c") / ".fernhollow";
  // Opening an output stream creates a file but not its folders, so they must exist first.
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "credentials.yml", std::ios::binary)
      << "profiles:\n  default:\n    current: {accessKeyID: KEY, secretAccessKey: s}\n";
  // parent_path() drops ".fernhollow", because the default path adds that folder itself.
  // u8string() gives UTF-8 whatever the platform's own path encoding is, and its char8_t units
  // must be copied one by one to become a std::string.
  const std::u8string text = folder.parent_path().u8string();
  home.setEnv("HOME", std::string(text.begin(), text.end()));
  auto creds = LoadCredentialsFile(kDefaultCredentialsFilePath);
  ASSERT_TRUE(creds) << creds.error().message();
  // AccountScope{} is the zero value, Auto. The profile has only a "current" pair, so that is the
  // one chosen.
  const auto account = creds->Account("default", AccountScope{});
  ASSERT_TRUE(account);
  EXPECT_EQ(account->AccessKeyID, "KEY");
}

TEST(LoadFiles, ErrorTextsNameTheFileAndKeepTheCause) {
  TempHome home;
  struct Row {
    const char* name;
    std::string content;  // empty: the path is a folder
    bool credentials;
    std::string prefix;
  };
  const Row rows[] = {
      {"credentials folder", "", true, "failed to read credentials file: read "},
      {"settings folder", "", false, "failed to read settings file: read "},
      {"broken credentials", "profiles: [unclosed\n  secretAccessKey: TOPSECRET\n", true, "failed to parse credentials file: yaml: line "},
      {"broken settings", "profiles:\n  a: {region: \"x\n", false, "failed to parse settings file: yaml: line "},
      {"profiles is a list", "profiles:\n  - TOPSECRET\n", true, "failed to parse credentials file: yaml: line 2: cannot read a sequence as profiles"},
      {"pair is a scalar", "profiles:\n  default:\n    global: TOPSECRET\n", true, "failed to parse credentials file: yaml: line 3: cannot read a scalar as a key pair"},
      {"key is a map", "profiles:\n  default:\n    global:\n      accessKeyID: {TOPSECRET: 1}\n", true, "failed to parse credentials file: yaml: line 4: cannot read a mapping as accessKeyID"},
      {"region is a list", "profiles:\n  default:\n    region: [TOPSECRET]\n", false, "failed to parse settings file: yaml: line 3: cannot read a sequence as region"},
      {"document is text", "TOPSECRET\n", false, "failed to parse settings file: yaml: line 1: cannot read a scalar as the settings file"},
  };
  for (const auto& row : rows) {
    std::string path = (home.dir() / "case.yml").string();
    // The rows share one path, first as a folder and later as a file. A folder left by the
    // previous row would keep the stream from opening.
    std::filesystem::remove_all(path);
    if (row.content.empty()) {
      std::filesystem::create_directories(path);
    } else {
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before it is loaded.
      std::ofstream(path) << row.content;
    }
    base::Error err = row.credentials ? LoadCredentialsFile(path).error() : LoadSettingsFile(path).error();
    ASSERT_TRUE(err) << row.name;
    // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
    // test.
    EXPECT_EQ(err.message().rfind(row.prefix, 0), 0u) << row.name << ": " << err.message();
    EXPECT_EQ(err.message().find("TOPSECRET"), std::string::npos) << row.name << ": " << err.message();
    EXPECT_TRUE(err.cause()) << row.name << ": the cause stays attached";
  }
}

TEST(CredentialsFile, AccountFollowsTheScope) {
  TempHome home;
  home.writeCredentials(R"(
profiles:
  both:
    global: {accessKeyID: G, secretAccessKey: gs}
    current: {accessKeyID: C, secretAccessKey: cs}
  globalOnly:
    global: {accessKeyID: G2, secretAccessKey: gs2}
  bare:
  unknownKeys:
    extra: 1
    global: {accessKeyID: G3, secretAccessKey: gs3, note: ignored}
)");
  auto file = LoadCredentialsFile(kDefaultCredentialsFilePath);
  ASSERT_TRUE(file) << file.error().message();
  struct Row {
    const char* profile;
    // A plain int lets a row hold 7, which is no enumerator. The cast below is well defined
    // because the enum's underlying type is fixed as int.
    int scope;
    std::optional<std::string> keyID;
  };
  // "both" with scope 7 behaves as Auto and gives C. "globalOnly" with scope 2 gives nothing,
  // since Current does not fall back to the global pair.
  const Row rows[] = {
      {"both", 0, "C"},           {"both", 1, "G"},          {"both", 2, "C"},
      {"both", 7, "C"},           {"globalOnly", 0, "G2"},   {"globalOnly", 2, std::nullopt},
      {"bare", 0, std::nullopt},  {"missing", 0, std::nullopt}, {"unknownKeys", 0, "G3"},
  };
  for (const auto& row : rows) {
    auto account = file->Account(row.profile, static_cast<AccountScope>(row.scope));
    // Presence is compared first and ends the test on a mismatch, so row.keyID has a value
    // whenever it is dereferenced below.
    ASSERT_EQ(account.has_value(), row.keyID.has_value()) << row.profile << " scope " << row.scope;
    if (account) {
      EXPECT_EQ(account->AccessKeyID, *row.keyID) << row.profile << " scope " << row.scope;
    }
  }
  // Account() answers the same for "bare" and "missing"; only the map tells them apart, as a bare
  // key stays in it with no entry.
  EXPECT_TRUE(file->Profiles.contains("bare"));
  EXPECT_FALSE(file->Profiles.at("bare").has_value());
}

TEST(SettingsFile, ListsProfilesInByteOrderWithRegions) {
  TempHome home;
  home.writeSettings(R"(
profiles:
  beta: {region: us-west-2}
  alpha:
    region: eu-west-1
  Alpha:
  zed: {}
)");
  auto file = LoadSettingsFile(kDefaultSettingsFilePath);
  ASSERT_TRUE(file) << file.error().message();
  // "Alpha" comes before "alpha" because 'A' (0x41) is a smaller byte than 'a' (0x61). The bare
  // key and the empty mapping are both listed, with "" as region.
  EXPECT_EQ(file->ListProfiles(), (std::vector<Profile>{{"Alpha", ""}, {"alpha", "eu-west-1"}, {"beta", "us-west-2"},
                                                         {"zed", ""}}));
  EXPECT_EQ(file->Region("alpha"), "eu-west-1");
  EXPECT_EQ(file->Region("Alpha"), "");
  EXPECT_EQ(file->Region("nobody"), "");
}

TEST(SettingsFile, EmptyOrCommentOnlyFileHasNoProfiles) {
  TempHome home;
  // Four ways to have no profiles: no bytes, only a comment, a null "profiles" and an unrelated
  // key. None of them counts as a parse error.
  for (std::string content : {"", "# nothing yet\n", "profiles:\n", "other: 1\n"}) {
    home.writeSettings(content);
    auto file = LoadSettingsFile(kDefaultSettingsFilePath);
    ASSERT_TRUE(file) << content;
    EXPECT_TRUE(file->ListProfiles().empty()) << content;
  }
}

TEST(SettingsFile, EndpointOverrideWalksEveryStep) {
  TempHome home;
  home.writeSettings(R"(
profiles:
  default:
    services:
      marlet: {endpoint: {url: "https://marlet.internal/api"}}
      quillard: {endpoint: {}}
      bare:
)");
  auto file = LoadSettingsFile(kDefaultSettingsFilePath);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->EndpointOverride("default", "marlet"), "https://marlet.internal/api");
  // From here each lookup breaks off at a different step: an endpoint without url, a null service
  // entry, a service that is not listed, and a profile that does not exist.
  EXPECT_EQ(file->EndpointOverride("default", "quillard"), "");
  EXPECT_EQ(file->EndpointOverride("default", "bare"), "");
  EXPECT_EQ(file->EndpointOverride("default", "other"), "");
  EXPECT_EQ(file->EndpointOverride("nobody", "marlet"), "");
}

}  // namespace
}  // namespace plinth::configurator
