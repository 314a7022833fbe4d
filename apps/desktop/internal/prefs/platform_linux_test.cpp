/*
 * Checks the Linux platform functions against fixed tables and against the running system. The
 * configuration folder and path cleaning are table tests, the first with both variables replaced
 * for each row. The home folder is compared with the password database and the executable path
 * with this test program's own name, so those two depend on where and how the tests are run.
 */
#include "apps/desktop/internal/prefs/platform.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "pkg/base/testing/scoped_env.h"

namespace desktop::prefs::platform {
namespace {

using base::testing::ScopedEnv;

TEST(UserConfigDirTest, Cases) {
  struct Case {
    const char* name;
    // std::nullopt stands for an unset variable and "" for one set to nothing; rows with either
    // expect the same outcome.
    std::optional<std::string> xdg, home;
    std::string want, wantError;
  };
  const std::string neither = "neither $XDG_CONFIG_HOME nor $HOME are defined";
  const std::string relative = "neither $XDG_CONFIG_HOME nor $HOME is an absolute path";
  const Case cases[] = {
      {"XDG wins", "/xdg/config", "/home/u", "/xdg/config", ""},
      {"HOME when XDG unset", std::nullopt, "/home/u", "/home/u/.config", ""},
      {"HOME when XDG empty", "", "/home/u", "/home/u/.config", ""},
      {"Relative XDG ignored", "rel/config", "/home/u", "/home/u/.config", ""},
      {"Neither", std::nullopt, std::nullopt, "", neither},
      {"Both empty", "", "", "", neither},
      {"Only a relative XDG", "rel", std::nullopt, "", neither},
      {"Relative HOME refused", std::nullopt, "home/u", "", relative},
      {"Dot HOME refused", "", ".", "", relative},
      {"Relative XDG and HOME", "rel", "home/u", "", relative},
      {"XDG wins over a relative HOME", "/xdg/config", "home/u", "/xdg/config", ""},
  };
  for (const auto& c : cases) {
    // Both variables are replaced on each pass, so a row never sees the machine's own values.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto dir = userConfigDir();
    // An empty wantError marks a row that must succeed.
    if (c.wantError.empty()) {
      ASSERT_TRUE(dir) << c.name << ": " << dir.error().message();
      EXPECT_EQ(*dir, c.want) << c.name;
    } else {
      ASSERT_FALSE(dir) << c.name;
      EXPECT_EQ(dir.error().message(), c.wantError) << c.name;
    }
  }
}

TEST(CleanPathTest, Cases) {
  struct Case {
    std::string in, want;
  };
  // In "a/b/../../..", the first two ".." cancel "b" and "a"; the third has nothing left to cancel
  // and stays, since a relative path may climb. At the root there is nowhere to climb, so
  // "/../home" gives "/home".
  const Case cases[] = {
      {"", "."},
      {"/", "/"},
      {"/home/u", "/home/u"},
      {"/home/u/", "/home/u"},
      {"//home//u//", "/home/u"},
      {"/home/./u/.", "/home/u"},
      {"/home/x/../u", "/home/u"},
      {"/../home", "/home"},
      {"/..", "/"},
      {"a/b/../../..", ".."},
      {"../a/..", ".."},
      {"./", "."},
      {"a//b", "a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << "path: " << c.in;
}

TEST(HomeDirTest, ComesFromThePasswordDatabaseNotHOME) {
  // Points somewhere other than the real home, so an answer taken from HOME would show up as a
  // mismatch.
  ScopedEnv home("HOME", "/somewhere/else");
  auto dir = homeDir();
  ASSERT_TRUE(dir) << dir.error().message();
  const struct passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(*dir, entry->pw_dir);
}

TEST(ExecutablePathTest, IsThisTestProgram) {
  auto path = executablePath();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_TRUE(std::filesystem::path(*path).is_absolute());
  // Tied to the name the build gives the test binary; renaming that target means changing this
  // too.
  EXPECT_EQ(std::filesystem::path(*path).filename(), "desktop_prefs_test");
}

TEST(PlatformTest, BuildTarget) {
  EXPECT_EQ(os(), "linux");
  EXPECT_FALSE(translocated());
  EXPECT_EQ(pathSeparator(), "/");
#if defined(__x86_64__)
  EXPECT_EQ(arch(), "amd64");
#endif
}

}  // namespace
}  // namespace desktop::prefs::platform
