/*
 * Checks checkFolder first with made-up probe answers, which pins the exact message for each errno
 * value, then with the default probe on real temporary folders. CheckLocation is run last, on the
 * test program itself.
 */
#include "apps/desktop/internal/updates/location.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "pkg/base/testing/temp_dir.h"

namespace desktop::updates {
namespace {

struct Case {
  int probeAnswer;
  const char* message;  // empty: allowed
};

class CheckFolderTest : public ::testing::TestWithParam<Case> {};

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
  // An allowed folder gives an empty error, whose message must equal "".
  EXPECT_EQ(err.message(), message);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CheckFolderTest,
    ::testing::Values(
        Case{0, ""},
        Case{EACCES, R"(cannot update in place: "/opt/fernhollow" is not writable by this user)"},
        Case{EPERM, R"(cannot update in place: "/opt/fernhollow" is not writable by this user)"},
        Case{EROFS, R"(cannot update in place: "/opt/fernhollow" is on a read-only mount)"},
        Case{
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

TEST(CheckLocationTest, AcceptsThisTestsOwnFolderInTheBuildTree) { EXPECT_FALSE(CheckLocation()); }

}  // namespace
}  // namespace desktop::updates
