// Saving: every way a save can fail, and saves that overlap. The file's
// permission bits and the folder's flush are in store_save_unix_test.cpp and
// store_save_windows_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/internal/prefs/platform.h"
#include "apps/desktop/internal/prefs/store.h"
#include "apps/desktop/internal/prefs/test_env.h"
#include "apps/desktop/internal/prefs/testing/isolated.h"
#include "apps/desktop/internal/prefs/testing/platform_facts.h"
#include "pkg/base/log.h"

namespace desktop::prefs {
namespace {

using profileclient::Identity;
using testing::TestEnv;

namespace fs = std::filesystem;

// What one failing save is given and must answer. Each case runs apart from
// the test process where the platform can (testing::runIsolated), so a case
// may limit the file size the process can write.
struct FailureCase {
  const char* name;
  // Called once the old preferences are written and the case is known not to be skipped. Variables
  // and files it changes have to be in place before runInChild opens the store.
  std::function<void(TestEnv&)> prepare;     // runs in the test process
  bool limitFileSize;                        // the process may write no byte
  std::function<std::string()> unavailable;  // "" where the case can be made here, else why not
  std::function<base::Error(Store&)> save;
  std::function<std::string(const TestEnv&)> want;  // a regular expression over the message
};

// The answer: the message, whether the identity changed, and the number of
// log lines the save wrote.
struct ChildAnswer {
  std::string message;
  // Starts out as the failing value: if the child's text cannot be split, runInChild returns this
  // default and the test fails on it.
  bool identityChanged = true;
  std::size_t logLines = 0;
};

// Carries the result back as text, since the save may have run in another process. The text has
// three parts split by newlines, for example "could not save ...", "same" and "0", which works
// only while a save's message holds no newline itself.
ChildAnswer runInChild(const FailureCase& c) {
  const testing::IsolatedOutcome outcome = testing::runIsolated(
      [&c] {
        auto store = Store::Open();
        const Identity before = store->Identity();
        // Capture starts after Open, so a line that Open logs, such as the one about preferences
        // not being available, is not counted against the save.
        base::ScopedLogCapture log;
        std::string out = c.save(*store).message();
        out += '\n';
        out += store->Identity() == before ? "same" : "changed";
        out += '\n';
        out += std::to_string(log.lines().size());
        return out;
      },
      c.limitFileSize);
  // An ASSERT cannot be used in a function that returns a value, so an abnormal end is recorded
  // here and the parsing below still has to cope with empty or cut-off output.
  EXPECT_TRUE(outcome.endedNormally) << outcome.status;

  const std::string& text = outcome.output;
  ChildAnswer answer;
  const auto first = text.find('\n');
  const auto second = text.find('\n', first + 1);
  if (first == std::string::npos || second == std::string::npos) return answer;
  answer.message = text.substr(0, first);
  // The length leaves out both newlines: with a message of three characters, first is 3 and second
  // is 8, so the 4 characters from index 4 are taken.
  answer.identityChanged = text.substr(first + 1, second - first - 1) != "same";
  answer.logLines = std::stoul(text.substr(second + 1));
  return answer;
}

// Puts a backslash before each character that has a meaning in a regular expression; $& in the
// replacement stands for the matched character. So preferences.json becomes preferences\.json, and
// the backslashes of a Windows path are doubled.
std::string escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// Failure messages name the row, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class SaveFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SaveFailureTest, ChangesNothingAndSaysWhy) {
  const FailureCase& c = GetParam();
  TestEnv env;
  const std::string old = "{\n  \"regions\": {\n    \"default\": \"us-west-2\"\n  }\n}\n";
  env.writePreferences(old);
  if (const std::string why = c.unavailable(); !why.empty()) GTEST_SKIP() << why;
  c.prepare(env);

  const ChildAnswer answer = runInChild(c);
  // So the folder can be cleaned up.
  fs::permissions(env.preferencesFolder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
  EXPECT_TRUE(std::regex_match(answer.message, std::regex(c.want(env)))) << answer.message;
  EXPECT_FALSE(answer.identityChanged) << "memory is unchanged";
  EXPECT_EQ(answer.logLines, 0u) << "save failures are not logged";
  if (std::filesystem::is_directory(env.preferencesPath())) {
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(env.preferencesPath()) / "kept"))
        << "what stood in the file's place is unchanged";
  } else {
    EXPECT_EQ(env.readPreferences(), old) << "the file is unchanged";
  }
  // A save writes to a neighbouring file with a random ending and then renames it, so a failure
  // after that file is created has to remove it again.
  EXPECT_TRUE(env.strayFiles().empty()) << "left behind: " << ::testing::PrintToString(env.strayFiles());
}

base::Error saveRegion(Store& store) { return store.SetRegion("ljnyc"); }
base::Error saveProfile(Store& store) { return store.SetProfile("work"); }

// The rows stop a save at different steps, from finding a place to the final rename. In
// EncodingFails the variable's last byte, E9, starts a UTF-8 sequence that never continues; the
// profile name is the key a region is saved under, so the text cannot be encoded.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveFailureTest,
    ::testing::Values(
        FailureCase{"NoPlaceForRegion",
                    [](TestEnv& env) { env.set(testing::noConfigFolder(false)); },
                    false, testing::availableEverywhere, saveRegion,
                    [](const TestEnv&) {
                      return escaped("this computer has no place to store preferences, so a setting cannot be saved here");
                    }},
        FailureCase{"NoPlaceForProfile",
                    [](TestEnv& env) { env.set(testing::noConfigFolder(true)); },
                    false, testing::availableEverywhere, saveProfile,
                    [](const TestEnv&) {
                      return escaped("this computer has no place to store preferences, so a setting cannot be saved here");
                    }},
        FailureCase{"FolderNotCreatable",
                    [](TestEnv& env) {
                      TestEnv::write(env.home() / "plain", "x");
                      env.set(testing::configFolderVariable(), (env.home() / "plain").string());
                    },
                    false, testing::availableEverywhere, saveRegion,
                    [](const TestEnv& env) {
                      const std::string plain = (env.home() / "plain").string();
                      // The two paths differ: the message names the folder that was wanted,
                      // plain/Fernhollow, while the failing mkdir is reported for its parent,
                      // plain.
                      return escaped("could not create " + plain + std::string(platform::pathSeparator()) +
                                     "Fernhollow: mkdir " + plain + ": not a directory");
                    }},
        FailureCase{"TemporaryFileNotCreatable",
                    [](TestEnv& env) {
                      // Leaves read and enter but no write: the old file can still be opened, but
                      // no new name can be added to the folder.
                      fs::permissions(env.preferencesFolder(), fs::perms::owner_read | fs::perms::owner_exec |
                                                                   fs::perms::group_read | fs::perms::group_exec |
                                                                   fs::perms::others_read | fs::perms::others_exec);
                    },
                    false, testing::permissionsUnavailable, saveRegion,
                    [](const TestEnv& env) {
                      const std::string folder = env.preferencesFolder().string();
                      // The .* is inside escaped(), so it is matched as a literal dot and star: no
                      // file was created, and the message shows the pattern in place of a name.
                      return escaped("could not write to " + folder + ": create " + env.preferencesPath() +
                                     ".*: permission denied");
                    }},
        FailureCase{"WriteFails", [](TestEnv&) {}, true, testing::fileSizeLimitUnavailable, saveProfile,
                    [](const TestEnv& env) {
                      // The random ending stays outside escaped() so that it works as a pattern: a
                      // dot and six letters or digits, as in preferences.json.a1B2c3.
                      return escaped("could not write " + env.preferencesPath() + ": write " + env.preferencesPath()) +
                             "\\.[A-Za-z0-9]{6}" + escaped(": file too large");
                    }},
        FailureCase{"RenameFails",
                    [](TestEnv& env) {
                      fs::remove(env.preferencesPath());
                      // Writing kept below the path turns preferences.json into a folder that is
                      // not empty, which a file cannot be renamed onto.
                      TestEnv::write(fs::path(env.preferencesPath()) / "kept", "x");
                    },
                    false, testing::availableEverywhere, saveRegion,
                    [](const TestEnv& env) {
                      const std::string path = env.preferencesPath();
                      return escaped("could not save " + path + ": rename " + path) + "\\.[A-Za-z0-9]{6} " +
                             escaped(path + ": " + testing::renameOntoFolderCause());
                    }},
        FailureCase{"EncodingFails",
                    [](TestEnv& env) { env.set("FERNHOLLOW_PROFILE", "caf\xE9"); },
                    false, testing::invalidEnvironmentTextUnavailable, saveRegion,
                    [](const TestEnv&) { return escaped("could not prepare the preferences: a text is not valid UTF-8"); }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Two saves that overlap each start from the other's result when they run
// one after the other; run side by side they would both start from the same
// preferences, and one change would be lost.
TEST(StoreSaveTest, OverlappingSavesLoseNothing) {
  // Whether the two saves really overlap depends on the scheduler, so it is tried many times, with
  // a fresh environment so that one round's file cannot hide a loss in the next.
  for (int round = 0; round < 40; ++round) {
    TestEnv env;
    auto store = Store::Open();
    std::thread profile([&] { EXPECT_FALSE(store->SetProfile("work")); });
    std::thread region([&] { EXPECT_FALSE(store->SetRegion("ljnyc")); });
    profile.join();
    region.join();

    auto reopened = Store::Open();
    EXPECT_EQ(reopened->Identity().Profile, "work") << "round " << round;
    const std::string file = env.readPreferences().value_or("");
    // Only the value is looked for, as its key depends on the order: work if the profile was saved
    // first, default otherwise.
    EXPECT_NE(file.find("\"ljnyc\""), std::string::npos) << "round " << round << ":\n" << file;
  }
}

}  // namespace
}  // namespace desktop::prefs
