#include "apps/desktop/updates/engine/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "pkg/base/testing/scoped_env.h"
#include "pkg/base/testing/temp_dir.h"

namespace desktop::selfupdate {
namespace {

using base::testing::ScopedEnv;

struct RootCase {
  std::optional<std::string> xdg;
  std::optional<std::string> home;
  std::string root;  // empty: no root
};

class StagingRootTest : public ::testing::TestWithParam<RootCase> {};

TEST_P(StagingRootTest, FollowsTheCacheFolderRules) {
  ScopedEnv xdg("XDG_CACHE_HOME", GetParam().xdg);
  ScopedEnv home("HOME", GetParam().home);
  auto root = defaultStagingRoot();
  if (GetParam().root.empty()) {
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().message(),
              "no cache folder for updates: neither XDG_CACHE_HOME nor HOME is an absolute path");
  } else {
    ASSERT_TRUE(root.has_value()) << root.error().message();
    EXPECT_EQ(*root, GetParam().root);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Environments, StagingRootTest,
    ::testing::Values(RootCase{"/x/cache", "/home/u", "/x/cache/Fernhollow/updates"},
                      RootCase{"relative/cache", "/home/u", "/home/u/.cache/Fernhollow/updates"},
                      RootCase{"", "/home/u", "/home/u/.cache/Fernhollow/updates"},
                      RootCase{std::nullopt, "/home/u", "/home/u/.cache/Fernhollow/updates"},
                      RootCase{std::nullopt, std::nullopt, ""}, RootCase{"", "relative", ""}));

mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(PrivateFolderTest, MakesTheFolderAndItsParentsAndKeepsItPrivate) {
  base::testing::TempDir dir;
  const auto root = dir.path() / "cache" / "Fernhollow" / "updates";
  ASSERT_FALSE(preparePrivateFolder(root));
  EXPECT_EQ(modeOf(root), 0700u);
  std::filesystem::permissions(root, std::filesystem::perms::all);
  ASSERT_FALSE(preparePrivateFolder(root));
  EXPECT_EQ(modeOf(root), 0700u);
}

TEST(PrivateFolderTest, RefusesALinkOrAFile) {
  base::testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "elsewhere");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "link");
  dir.write("file", "x");
  for (const char* name : {"link", "file"}) {
    base::Error err = preparePrivateFolder(dir.path() / name);
    EXPECT_EQ(err.message(), "the update staging folder \"" + (dir.path() / name).string() +
                                 "\" is not a directory");
  }
}

TEST(StageFolderTest, MakesFreshPrivateFoldersThatTheSwapWillRecognise) {
  base::testing::TempDir dir;
  auto a = makeStageFolder(dir.path());
  auto b = makeStageFolder(dir.path());
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(modeOf(*a), 0700u);
  EXPECT_TRUE(isStageFolder(dir.path(), *a));

  std::filesystem::create_directory(dir.path() / "other");
  std::filesystem::create_directory_symlink(*a, dir.path() / "stage-link");
  std::filesystem::create_directories(*a / "stage-nested");
  EXPECT_FALSE(isStageFolder(dir.path(), dir.path() / "other"));
  EXPECT_FALSE(isStageFolder(dir.path(), dir.path() / "stage-link"));
  EXPECT_FALSE(isStageFolder(dir.path(), *a / "stage-nested"));
  EXPECT_FALSE(isStageFolder(dir.path(), dir.path() / "stage-missing"));
  EXPECT_FALSE(isStageFolder(dir.path(), std::filesystem::path("stage-relative")));
  EXPECT_FALSE(isStageFolder(dir.path() / "other", *a));
}

}  // namespace
}  // namespace desktop::selfupdate
