/*
 * Checks the archive file from outside, on real files in a temporary folder: what is on disk, the
 * digest, the mode, the cap and the refusal to overwrite. The expected digest comes from a
 * separate one-shot hash of the whole text, so a fault in hashing piece by piece would show. Each
 * test makes its own folder, so none depends on another.
 */
#include "apps/desktop/updates/engine/archive_file.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include "apps/desktop/updates/testing/process.h"
#include "pkg/base/testing/temp_dir.h"

namespace desktop::selfupdate {
namespace {

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &n, EVP_sha256(), nullptr);
  return digest;
}

TEST(ArchiveFileTest, KeepsTheBytesAndTheirDigestInAPrivateFile) {
  base::testing::TempDir dir;
  const auto path = dir.path() / "archive.zip";
  auto file = ArchiveFile::create(path, 1000);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  for (std::string_view piece : {"first ", "", "second ", "third"}) {
    ASSERT_FALSE((*file)->write(std::span<const char>(piece.data(), piece.size())));
  }
  // 6 + 0 + 7 + 5 bytes: the empty piece is accepted and adds nothing.
  EXPECT_EQ((*file)->size(), 18u);
  auto digest = (*file)->finish();
  ASSERT_TRUE(digest.has_value()) << digest.error().message();
  EXPECT_EQ(*digest, sha256("first second third"));
  EXPECT_EQ(updates::testing::readFile(path), "first second third");
}

TEST(ArchiveFileTest, IsTheUsersAlone) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no mode bits: the archive is private through the user's own "
                  "local application data folder";
#endif
  base::testing::TempDir dir;
  const auto path = dir.path() / "archive.zip";
  auto file = ArchiveFile::create(path, 100);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_TRUE((*file)->finish().has_value());
  // Compared for equality, so a permission for the group or for others fails the test too.
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(ArchiveFileTest, RefusesBytesBeyondTheCap) {
  base::testing::TempDir dir;
  auto file = ArchiveFile::create(dir.path() / "archive.zip", 10);
  ASSERT_TRUE(file.has_value());
  const std::string bytes = "0123456789ab";
  EXPECT_FALSE((*file)->write(std::span<const char>(bytes.data(), 6)));
  EXPECT_FALSE((*file)->write(std::span<const char>(bytes.data(), 4)));  // exactly the cap
  // The 6 and 4 bytes above filled the cap of 10, so even a single byte more is refused.
  base::Error err = (*file)->write(std::span<const char>(bytes.data(), 1));
  EXPECT_TRUE(base::is<ArchiveTooLarge>(err));
  EXPECT_EQ(err.message(), "update archive is larger than 10 bytes");
  // A refused write leaves the count as it was.
  EXPECT_EQ((*file)->size(), 10u);
}

TEST(ArchiveFileTest, NeverReplacesAnExistingFile) {
  base::testing::TempDir dir;
  const std::string path = dir.write("archive.zip", "old");
  auto file = ArchiveFile::create(path, 10);
  ASSERT_FALSE(file.has_value());
  EXPECT_NE(file.error().message().find("file exists"), std::string::npos)
      << file.error().message();
  // The old content shows that the failed creation did not truncate the file either.
  EXPECT_EQ(updates::testing::readFile(path), "old");
}

}  // namespace
}  // namespace desktop::selfupdate
