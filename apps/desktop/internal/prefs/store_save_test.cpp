// Saving: the file's form and permissions, every way a save can fail, and
// saves that overlap.
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/internal/prefs/store.h"
#include "apps/desktop/internal/prefs/test_env.h"
#include "pkg/base/log.h"

namespace desktop::prefs {
namespace {

using profileclient::Identity;
using testing::TestEnv;

TEST(StoreSaveTest, PrivateFileInAnOpenFolder) {
  TestEnv env;
  const mode_t oldMask = ::umask(022);
  auto store = Store::Open();
  const base::Error err = store->SetProfile("work");
  ::umask(oldMask);
  ASSERT_FALSE(err) << err.message();

  struct stat file {}, folder {};
  ASSERT_EQ(::stat(env.preferencesPath().c_str(), &file), 0);
  ASSERT_EQ(::stat(env.preferencesFolder().c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0755u);
  EXPECT_TRUE(env.strayFiles().empty());
}

// What one failing save is given and must answer. Each case runs in a child
// process, so a case may limit the file size the process can write.
struct FailureCase {
  const char* name;
  std::function<void(TestEnv&)> prepare;  // runs in the test process
  bool limitFileSize;                     // the child may write no byte
  bool needsPermissions;                  // relies on file permissions, which bind all but the superuser
  std::function<base::Error(Store&)> save;
  std::function<std::string(const TestEnv&)> want;  // a regular expression over the message
};

// The child's answer: the message, whether the identity changed, and the
// number of log lines the save wrote.
struct ChildAnswer {
  std::string message;
  bool identityChanged = true;
  std::size_t logLines = 0;
};

// Runs body in a forked child and gives back what it returned, with the
// child's wait status. The child ends with _exit, so no test state of this
// process runs twice.
std::pair<std::string, int> outputOfChild(const std::function<std::string()>& body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = body();
    [[maybe_unused]] ssize_t n = ::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {text, status};
}

ChildAnswer runInChild(const FailureCase& c) {
  const auto [text, status] = outputOfChild([&c] {
    if (c.limitFileSize) {
      std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      const struct rlimit none = {0, 0};
      ::setrlimit(RLIMIT_FSIZE, &none);
    }
    auto store = Store::Open();
    const Identity before = store->Identity();
    base::ScopedLogCapture log;
    std::string out = c.save(*store).message();
    out += '\n';
    out += store->Identity() == before ? "same" : "changed";
    out += '\n';
    out += std::to_string(log.lines().size());
    return out;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ChildAnswer answer;
  const auto first = text.find('\n');
  const auto second = text.find('\n', first + 1);
  if (first == std::string::npos || second == std::string::npos) return answer;
  answer.message = text.substr(0, first);
  answer.identityChanged = text.substr(first + 1, second - first - 1) != "same";
  answer.logLines = std::stoul(text.substr(second + 1));
  return answer;
}

std::string escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

class SaveFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SaveFailureTest, ChangesNothingAndSaysWhy) {
  const FailureCase& c = GetParam();
  TestEnv env;
  const std::string old = "{\n  \"regions\": {\n    \"default\": \"us-west-2\"\n  }\n}\n";
  env.writePreferences(old);
  c.prepare(env);
  if (c.needsPermissions && ::geteuid() == 0) {
    GTEST_SKIP() << "folder permissions do not stop the superuser";
  }

  const ChildAnswer answer = runInChild(c);
  ::chmod(env.preferencesFolder().c_str(), 0755);  // so the folder can be cleaned up
  EXPECT_TRUE(std::regex_match(answer.message, std::regex(c.want(env)))) << answer.message;
  EXPECT_FALSE(answer.identityChanged) << "memory is unchanged";
  EXPECT_EQ(answer.logLines, 0u) << "save failures are not logged";
  if (std::filesystem::is_directory(env.preferencesPath())) {
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(env.preferencesPath()) / "kept"))
        << "what stood in the file's place is unchanged";
  } else {
    EXPECT_EQ(env.readPreferences(), old) << "the file is unchanged";
  }
  EXPECT_TRUE(env.strayFiles().empty()) << "left behind: " << ::testing::PrintToString(env.strayFiles());
}

base::Error saveRegion(Store& store) { return store.SetRegion("ljnyc"); }
base::Error saveProfile(Store& store) { return store.SetProfile("work"); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveFailureTest,
    ::testing::Values(
        FailureCase{"NoPlaceForRegion",
                    [](TestEnv& env) { env.set("HOME", std::nullopt); },
                    false, false, saveRegion,
                    [](const TestEnv&) {
                      return escaped("this computer has no place to store preferences, so a setting cannot be saved here");
                    }},
        FailureCase{"NoPlaceForProfile",
                    [](TestEnv& env) {
                      env.set("HOME", "");
                      env.set("XDG_CONFIG_HOME", "");
                    },
                    false, false, saveProfile,
                    [](const TestEnv&) {
                      return escaped("this computer has no place to store preferences, so a setting cannot be saved here");
                    }},
        FailureCase{"FolderNotCreatable",
                    [](TestEnv& env) {
                      TestEnv::write(env.home() / "plain", "x");
                      env.set("XDG_CONFIG_HOME", (env.home() / "plain").string());
                    },
                    false, false, saveRegion,
                    [](const TestEnv& env) {
                      const std::string plain = (env.home() / "plain").string();
                      return escaped("could not create " + plain + "/Fernhollow: mkdir " + plain + ": not a directory");
                    }},
        FailureCase{"TemporaryFileNotCreatable",
                    [](TestEnv& env) { ::chmod(env.preferencesFolder().c_str(), 0555); },
                    false, true, saveRegion,
                    [](const TestEnv& env) {
                      const std::string folder = env.preferencesFolder().string();
                      return escaped("could not write to " + folder + ": create " + folder +
                                     "/preferences.json.*: permission denied");
                    }},
        FailureCase{"WriteFails", [](TestEnv&) {}, true, false, saveProfile,
                    [](const TestEnv& env) {
                      return escaped("could not write " + env.preferencesPath() + ": write " + env.preferencesPath()) +
                             "\\.[A-Za-z0-9]{6}" + escaped(": file too large");
                    }},
        FailureCase{"RenameFails",
                    [](TestEnv& env) {
                      std::filesystem::remove(env.preferencesPath());
                      TestEnv::write(std::filesystem::path(env.preferencesPath()) / "kept", "x");
                    },
                    false, false, saveRegion,
                    [](const TestEnv& env) {
                      const std::string path = env.preferencesPath();
                      return escaped("could not save " + path + ": rename " + path) + "\\.[A-Za-z0-9]{6} " +
                             escaped(path + ": is a directory");
                    }},
        FailureCase{"EncodingFails",
                    [](TestEnv& env) { env.set("FERNHOLLOW_PROFILE", "caf\xE9"); },
                    false, false, saveRegion,
                    [](const TestEnv&) { return escaped("could not prepare the preferences: a text is not valid UTF-8"); }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The user id the folder case runs as when the tests run as the superuser,
// whom folder permissions do not stop: the usual "nobody".
constexpr uid_t kUnprivileged = 65534;

// After the rename the save has happened: a folder that can be written and
// entered but not read (so it cannot be opened to flush the rename) costs
// one log line, and the success steps still run.
TEST(StoreSaveTest, AFolderThatCannotBeFlushedDoesNotFailTheSave) {
  struct Row {
    const char* name;
    std::function<base::Error(Store&)> save;
    std::string savedLine;
    std::string profile;
  };
  const Row rows[] = {
      {"region", saveRegion, "prefs: region preference for profile default saved as ljnyc", "default"},
      {"profile", saveProfile, "prefs: signing as profile work in region us-east-2", "work"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TestEnv env;
    env.writePreferences("{}\n");
    const bool root = ::geteuid() == 0;
    if (root) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(env.home())) {
        ASSERT_EQ(::lchown(entry.path().c_str(), kUnprivileged, kUnprivileged), 0);
      }
      ASSERT_EQ(::chown(env.home().c_str(), kUnprivileged, kUnprivileged), 0);
    }
    ASSERT_EQ(::chmod(env.preferencesFolder().c_str(), 0333), 0);

    const auto [text, status] = outputOfChild([&r, root] {
      if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivileged) != 0 || ::setuid(kUnprivileged) != 0)) {
        ::_exit(3);
      }
      auto store = Store::Open();
      base::ScopedLogCapture log;
      std::string out = r.save(*store).message() + "\n";
      out += store->Identity().Profile + "\n";
      for (const std::string& line : log.lines()) out += line + "\n";
      return out;
    });
    ::chmod(env.preferencesFolder().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 4u) << text;
    EXPECT_EQ(lines[0], "") << "the save succeeded";
    EXPECT_EQ(lines[1], r.profile);
    const std::string folder = env.preferencesFolder().string();
    EXPECT_EQ(lines[2], "prefs: saved " + env.preferencesPath() + ", but its folder could not be flushed: open " +
                            folder + ": permission denied");
    EXPECT_EQ(lines[3], r.savedLine);
    EXPECT_NE(env.readPreferences().value_or("{}\n"), "{}\n") << "the new file is in place";
    EXPECT_TRUE(env.strayFiles().empty()) << ::testing::PrintToString(env.strayFiles());
  }
}

// Two saves that overlap each start from the other's result when they run
// one after the other; run side by side they would both start from the same
// preferences, and one change would be lost.
TEST(StoreSaveTest, OverlappingSavesLoseNothing) {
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
    EXPECT_NE(file.find("\"ljnyc\""), std::string::npos) << "round " << round << ":\n" << file;
  }
}

}  // namespace
}  // namespace desktop::prefs
