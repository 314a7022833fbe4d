/*
 * Checks the Windows platform functions, mostly with tables of input and expected text.
 * Environment variables are replaced for the length of a case, so the results do not depend on the
 * account running the tests. The executable path is the exception: it is compared with this test
 * program's own file on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "apps/desktop/internal/prefs/platform.h"
#include "pkg/base/env.h"
#include "pkg/base/testing/scoped_env.h"

namespace desktop::prefs::platform {
namespace {

using base::testing::ScopedEnv;

TEST(UserConfigDirTest, Cases) {
  struct Case {
    const char* name;
    std::optional<std::string> appData;
    std::string want, wantError;
  };
  const std::string undefined = "%AppData% is not defined";
  const std::string relative = "%AppData% is not an absolute path";
  const Case cases[] = {
      {"Drive path", "C:\\Users\\u\\AppData\\Roaming", "C:\\Users\\u\\AppData\\Roaming", ""},
      {"Forward slashes", "C:/Users/u/AppData/Roaming", "C:/Users/u/AppData/Roaming", ""},
      {"Share", "\\\\server\\profiles\\u\\Roaming", "\\\\server\\profiles\\u\\Roaming", ""},
      {"Unset", std::nullopt, "", undefined},
      {"Empty", "", "", undefined},
      {"Relative", "AppData\\Roaming", "", relative},
      {"Dot", ".", "", relative},
      {"Drive-relative", "\\Users\\u\\AppData", "", relative},
      {"Drive without root", "C:Users", "", relative},
  };
  // What the Linux rules read is no matter here.
  ScopedEnv xdg("XDG_CONFIG_HOME", "C:\\xdg");
  ScopedEnv home("HOME", "C:\\home");
  for (const auto& c : cases) {
    // Adds the row's name to any failure in this pass, including the check of the variable itself.
    SCOPED_TRACE(c.name);
    ScopedEnv appData("AppData", c.appData);
    // An empty value and an unset variable are two states of Windows' block.
    EXPECT_EQ(base::env::lookup("AppData"), c.appData);
    auto dir = userConfigDir();
    if (c.wantError.empty()) {
      // Fatal because the next line needs a value; a failure here also leaves the later rows
      // unchecked.
      ASSERT_TRUE(dir) << dir.error().message();
      EXPECT_EQ(*dir, c.want);
    } else {
      ASSERT_FALSE(dir) << *dir;
      EXPECT_EQ(dir.error().message(), c.wantError);
    }
  }
}

TEST(CleanPathTest, Cases) {
  struct Case {
    std::string in, want;
  };
  // In "C:a\.." the "a" is cancelled and the drive's current folder is left, written "C:."; one
  // more ".." gives "C:..". A share acts as a root, so climbing from it stays at "\\host\share".
  // "a/../c:x" keeps a leading ".\" because "c:x" alone would name a file on drive C.
  const Case cases[] = {
      {"", "."},
      {"C:\\Users\\u", "C:\\Users\\u"},
      {"C:/Users/u/", "C:\\Users\\u"},
      {"C:\\\\Users//u\\\\", "C:\\Users\\u"},
      {"C:\\Users\\.\\u\\.", "C:\\Users\\u"},
      {"C:\\Users\\x\\..\\u", "C:\\Users\\u"},
      {"C:\\..\\Users", "C:\\Users"},
      {"C:\\..", "C:\\"},
      {"C:\\", "C:\\"},
      {"C:", "C:."},
      {"C:a\\..", "C:."},
      {"C:a\\..\\..", "C:.."},
      {"\\\\host\\share\\x\\..\\y", "\\\\host\\share\\y"},
      {"//host/share/", "\\\\host\\share"},
      {"\\\\host\\share\\..\\..", "\\\\host\\share"},
      {"\\\\host", "\\\\host"},
      {"/", "\\"},
      {"/Users//u/", "\\Users\\u"},
      {"a/b\\..\\..\\..", ".."},
      {"..\\..\\a", "..\\..\\a"},
      {".\\", "."},
      {"a/../c:x", ".\\c:x"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << "path: " << c.in;
}

TEST(HomeDirTest, ComesFromUSERPROFILENotHOME) {
  // Stays set for the whole test, so both the successful case and the error cases show that HOME
  // is not used as a fallback.
  ScopedEnv home("HOME", "C:\\somewhere\\else");
  {
    ScopedEnv profile("USERPROFILE", "C:\\Users\\u");
    auto dir = homeDir();
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(*dir, "C:\\Users\\u");
  }
  // Unset and empty are separate states for the lookup, yet both must end in the same error.
  for (const std::optional<std::string>& missing : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv profile("USERPROFILE", missing);
    auto dir = homeDir();
    ASSERT_FALSE(dir) << *dir;
    EXPECT_EQ(dir.error().message(), "%USERPROFILE% is not defined") << (missing ? "empty" : "unset");
  }
}

TEST(ExecutablePathTest, IsThisTestProgram) {
  auto path = executablePath();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_TRUE(std::filesystem::path(*path).is_absolute()) << *path;
  EXPECT_EQ(std::filesystem::path(*path).filename(), "desktop_prefs_test.exe");
  // A path of the right shape could still name nothing; this shows that it leads to a real file.
  EXPECT_TRUE(std::filesystem::exists(*path)) << *path;
}

TEST(PlatformTest, BuildTarget) {
  EXPECT_EQ(os(), "windows");
  EXPECT_FALSE(translocated());
  EXPECT_EQ(pathSeparator(), "\\");
#if defined(__x86_64__)
  // Checked on this architecture only; builds for others leave the value of arch() untested.
  EXPECT_EQ(arch(), "amd64");
#endif
}

}  // namespace
}  // namespace desktop::prefs::platform
