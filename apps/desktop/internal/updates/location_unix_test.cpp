/*
 * Checks the location verdicts from the inside out: checkFolder with made-up probe answers and on
 * real temporary folders, then checkExecutable for each kind of refusal, then CheckLocation on the
 * test program itself. Passing the user id, the package setting and the probe as arguments lets
 * one ordinary file stand for all the ownership cases, without root or an installed package.
 */
#include "apps/desktop/internal/updates/location_unix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pkg/base/testing/temp_dir.h"

namespace desktop::updates {
namespace {

struct LocationCase {
  int probeAnswer;
  const char* message;  // empty: allowed
};

class CheckFolderTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(CheckFolderTest, NamesTheFolderAndTheReason) {
  const auto [answer, message] = GetParam();
  std::filesystem::path asked;
  // This probe only records the folder and gives the case's answer, so /opt/fernhollow need not
  // exist.
  base::Error err = checkFolder("/opt/fernhollow", [&](const std::filesystem::path& folder) {
    asked = folder;
    return answer;
  });
  EXPECT_EQ(asked, "/opt/fernhollow");
  EXPECT_EQ(err.message(), message);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CheckFolderTest,
    ::testing::Values(
        LocationCase{0, ""},
        LocationCase{EACCES, R"(cannot update in place: "/opt/fernhollow" is not writable by this user)"},
        LocationCase{EPERM, R"(cannot update in place: "/opt/fernhollow" is not writable by this user)"},
        LocationCase{EROFS, R"(cannot update in place: "/opt/fernhollow" is on a read-only mount)"},
        LocationCase{
            ENOENT,
            R"(cannot update in place: "/opt/fernhollow" cannot be written: No such file or directory)"}));

TEST(CheckFolderTest, AWritableFolderPasses) {
  base::testing::TempDir dir;
  EXPECT_FALSE(checkFolder(dir.path()));
}

TEST(CheckFolderTest, AFolderWithoutWritePermissionFails) {
  // For root, access grants writing despite the mode bits, so the expected refusal would not come.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  base::testing::TempDir dir;
  std::filesystem::permissions(
      dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  base::Error err = checkFolder(dir.path());
  // Restored before the expectation, so the folder is writable again whatever the outcome.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  EXPECT_NE(err.message().find("is not writable by this user"), std::string::npos) << err.message();
}

// Write access is not enough: root may write anywhere, yet a copy of another
// user's, or the package manager's, is not this user's to replace.
TEST(CheckExecutableTest, RefusesACopyThisUserDoesNotOwnOrThePackageManagerInstalled) {
  base::testing::TempDir dir;
  const std::filesystem::path program = dir.write("fernhollow", "program");
  // The file's actual owner is read here and used as the user in the cases, so they hold whoever
  // runs the test.
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  const std::string quoted = "\"" + program.string() + "\"";
  const std::string folder = "\"" + dir.path().string() + "\"";
  // Hides the LocationCase of the enclosing namespace inside this test.
  struct LocationCase {
    const char* name;
    std::filesystem::path executable;
    uid_t user;
    bool packageManaged;
    int probeAnswer;
    std::string message;  // empty: allowed
  };
  // In the packaged, foreign and missing cases the probe answers 0, so the refusal can come only
  // from the checks before it. The EACCES case passes those checks and must name the folder
  // instead of the program.
  for (const LocationCase& c : {
           LocationCase{"the user's own copy", program, st.st_uid, false, 0, ""},
           LocationCase{"the package manager's copy", program, st.st_uid, true, 0,
                "cannot update in place: " + quoted + " is installed by the package manager"},
           LocationCase{"another user's copy", program, st.st_uid + 1, false, 0,
                "cannot update in place: " + quoted + " belongs to another user"},
           LocationCase{"the user's own copy in a folder it cannot write", program, st.st_uid, false,
                EACCES, "cannot update in place: " + folder + " is not writable by this user"},
           LocationCase{"a copy that is gone", dir.path() / "gone", st.st_uid, false, 0,
                "cannot update in place: cannot look at \"" + (dir.path() / "gone").string() +
                    "\": No such file or directory"},
       }) {
    // Adds the case's name to a failure, since all cases share one expectation.
    SCOPED_TRACE(c.name);
    const base::Error err =
        checkExecutable(c.executable, c.user, c.packageManaged,
                        [&](const std::filesystem::path&) { return c.probeAnswer; });
    EXPECT_EQ(err.message(), c.message);
  }
}

TEST(CheckLocationTest, FollowsThePackageManagedBuildSetting) {
  EXPECT_EQ(packageManaged(), FH_PACKAGE_MANAGED != 0);
}

TEST(CheckLocationTest, AcceptsThisTestsOwnFolderInTheBuildTreeUnlessPackageManaged) {
  const base::Error err = CheckLocation();
  // With the setting off, the error must be empty, which needs a test program owned by the
  // effective user in a folder that user can write. With it on, the same program must be refused.
  EXPECT_EQ(static_cast<bool>(err), packageManaged()) << err.message();
}

}  // namespace
}  // namespace desktop::updates
