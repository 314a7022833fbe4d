#include "apps/desktop/internal/profileclient/credentials_stamp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "apps/desktop/internal/profileclient/testing/modified_time.h"
#include "pkg/base/testing/scoped_env.h"
#include "pkg/base/testing/temp_dir.h"

namespace desktop::profileclient {
namespace {

class CredentialsStampTest : public ::testing::Test {
 protected:
  // Writes the credentials file under the temporary HOME and sets its
  // modification time.
  std::string writeCredentials(const std::string& content, std::int64_t seconds, long nanos) {
    std::filesystem::create_directories(home_.path() / ".fernhollow");
    const std::string path = home_.write(".fernhollow/credentials.yml", content);
    EXPECT_TRUE(testing::setModifiedTime(path, seconds, nanos)) << path;
    return path;
  }
  // The stamp's time part for a time set to the nanosecond: as fine as the
  // platform keeps file times (100 ns on Windows).
  static std::string kept(std::int64_t seconds, long nanos) {
    const std::int64_t unit = testing::fileTimeUnitNanos();
    return std::to_string(seconds * 1'000'000'000 + nanos / unit * unit);
  }

  base::testing::TempDir home_;
  // Declared after home_ because its initializer reads that folder's path; destruction runs in
  // reverse, so this override ends first.
  base::testing::ScopedEnv homeEnv_{"HOME", home_.path().string()};
};

TEST_F(CredentialsStampTest, SizeAtModificationTimeInNanoseconds) {
  writeCredentials("12345", 1'700'000'000, 123'456'789);
  EXPECT_EQ(CredentialsStamp(), "5@" + kept(1'700'000'000, 123'456'789));
  writeCredentials("", 1'000'000, 500);
  EXPECT_EQ(CredentialsStamp(), "0@1000000000000500") << "an empty file";
  // Before the epoch the count is negative; after 2038 it passes 32 bits of seconds.
  writeCredentials("1", -86'400, 300);
  EXPECT_EQ(CredentialsStamp(), "1@-86399999999700");
  writeCredentials("12", 4'102'444'800, 100);
  EXPECT_EQ(CredentialsStamp(), "2@4102444800000000100");
}

TEST_F(CredentialsStampTest, ChangesWhenTheFileIsRewritten) {
  writeCredentials("12345", 1'700'000'000, 0);
  const std::string before = CredentialsStamp();
  // Same length, one second later: only the part after "@" can differ. The next write keeps the
  // time and adds a byte, so there only the size differs.
  writeCredentials("12345", 1'700'000'001, 0);
  const std::string touched = CredentialsStamp();
  writeCredentials("123456", 1'700'000'001, 0);
  const std::string grown = CredentialsStamp();
  EXPECT_NE(before, touched);
  EXPECT_NE(touched, grown);
  EXPECT_EQ(grown, "6@1700000001000000000");
}

TEST_F(CredentialsStampTest, EmptyWhenTheFileCannotBeExamined) {
  EXPECT_EQ(CredentialsStamp(), "") << "missing file";
  // A HOME that is a regular file: the path cannot be examined at all.
  const std::string notADirectory = home_.write("plain", "x");
  base::testing::ScopedEnv home("HOME", notADirectory);
  EXPECT_EQ(CredentialsStamp(), "");
}

TEST_F(CredentialsStampTest, PathFollowsTheHomeVariable) {
  writeCredentials("abc", 1'600'000'000, 5);
  base::testing::TempDir other;
  {
    base::testing::ScopedEnv home("HOME", other.path().string());
    EXPECT_EQ(CredentialsStamp(), "");
  }
  EXPECT_EQ(CredentialsStamp(), "3@" + kept(1'600'000'000, 5));
}

TEST_F(CredentialsStampTest, HomeOutsideAsciiIsExamined) {
  // A user folder whose name is not ASCII: the variable's UTF-8 text names it.
  const std::filesystem::path folder = home_.path() / std::filesystem::path(u8"Zo\u00eb \u65e5\u672c");
  std::filesystem::create_directories(folder / ".fernhollow");
  std::ofstream(folder / ".fernhollow" / "credentials.yml", std::ios::binary) << "abcd";
  const auto utf8 = [](const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  };
  ASSERT_TRUE(testing::setModifiedTime(utf8(folder / ".fernhollow" / "credentials.yml"), 1'650'000'000, 700));
  base::testing::ScopedEnv home("HOME", utf8(folder));
  EXPECT_EQ(CredentialsStamp(), "4@1650000000000000700");
}

}  // namespace
}  // namespace desktop::profileclient
