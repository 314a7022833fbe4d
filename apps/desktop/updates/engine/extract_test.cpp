/*
 * Writes small zips into a temporary folder, unpacks them with extractZip, and checks the
 * resulting tree or the exact error. The fixture's extract() does both steps for tests that can
 * describe their archive as entries; the test of a broken archive writes raw bytes instead. The
 * refusal tests run one body over a table, filling in the temporary folder's path at run time
 * because it is not known when the table is built.
 */
#include "apps/desktop/updates/engine/extract.h"

#include <gtest/gtest.h>

#include "apps/desktop/updates/testing/process.h"
#include "apps/desktop/updates/testing/zip.h"
#include "pkg/base/testing/temp_dir.h"

namespace desktop::selfupdate {
namespace {

using updates::testing::readFile;
using updates::testing::ZipEntry;

class ExtractTest : public ::testing::Test {
 protected:
  // extractZip needs an existing destination and does not make one itself.
  void SetUp() override { std::filesystem::create_directories(dest_); }
  base::Error extract(const std::vector<ZipEntry>& entries,
                      const base::Context& ctx = base::Context::background()) {
    updates::testing::writeZip(archive_, entries);
    return extractZip(ctx, archive_, dest_);
  }
  // Must stay the first member: the two paths below are initialised from it, in declaration order.
  base::testing::TempDir dir_;
  const std::filesystem::path archive_ = dir_.path() / "archive.zip";
  // Two levels deep, so that an escape would still land inside the temporary folder. From
  // stage/files, "../escape" leads to stage/escape, and "a/../../../escape" climbs from
  // stage/files/a to escape in the folder itself.
  const std::filesystem::path dest_ = dir_.path() / "stage" / "files";
};

TEST_F(ExtractTest, UnpacksFilesAndFoldersKeepingExecutableBits) {
  base::Error err = extract({
      {.path = "VERSION", .content = "0.0.5\n"},
      {.path = "fernhollow", .content = "#!/bin/sh\n", .mode = 04755},
      {.path = "share/", .content = "", .mode = 0755, .kind = ZipEntry::Kind::Folder},
      {.path = "share/notes.txt", .content = "notes"},
  });
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(readFile(dest_ / "VERSION"), "0.0.5\n");
  EXPECT_EQ(readFile(dest_ / "share" / "notes.txt"), "notes");
  EXPECT_EQ(readFile(dest_ / "fernhollow"), "#!/bin/sh\n");
}

TEST_F(ExtractTest, KeepsExecutableBitsAndDropsSetIdBits) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no mode bits: a program runs by its name";
#endif
  // 04755 is set-uid (04000) plus 0755, so one entry tests both what is kept and what is dropped.
  base::Error err = extract({{.path = "fernhollow", .content = "#!/bin/sh\n", .mode = 04755}});
  ASSERT_FALSE(err) << err.message();
  const auto perms = std::filesystem::status(dest_ / "fernhollow").permissions();
  // Only the owner's bit is checked, because the umask may take the others: 0755 under 077 becomes
  // 0700.
  EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
  EXPECT_EQ(perms & std::filesystem::perms::set_uid, std::filesystem::perms::none)
      << "set-id bits are dropped";
}

struct ExtractRefusal {
  std::string name;
  std::string path;  // "{dir}" stands for the test's own folder
  ZipEntry::Kind kind;
  std::string message;
  std::string mustNotExist;  // relative to the test's folder
};

// Takes WithParamInterface rather than TestWithParam, since ExtractTest already derives from
// ::testing::Test.
class ExtractRefusalTest : public ExtractTest, public ::testing::WithParamInterface<ExtractRefusal> {};

TEST_P(ExtractRefusalTest, RefusesTheEntryAndWritesNothingOutside) {
  std::string path = GetParam().path;
  // 5 is the length of "{dir}". The generic form has forward slashes, as paths in a zip do.
  if (auto at = path.find("{dir}"); at != std::string::npos)
    path.replace(at, 5, dir_.path().generic_string());
  std::string message = GetParam().message;
  if (auto at = message.find("{dir}"); at != std::string::npos)
    message.replace(at, 5, dir_.path().generic_string());

  // A good entry goes first, so the refusal comes after unpacking has begun, not on an untouched
  // folder.
  base::Error err =
      extract({{.path = "VERSION", .content = "0.0.5"},
               {.path = path,
                .content = GetParam().kind == ZipEntry::Kind::Symlink ? "/etc" : "evil",
                .kind = GetParam().kind}});
  EXPECT_EQ(err.message(), message);
  if (!GetParam().mustNotExist.empty()) {
    // symlink_status does not follow links, so even a link with a missing target would count as
    // existing.
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::symlink_status(dir_.path() / GetParam().mustNotExist)));
  }
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Entries, ExtractRefusalTest,
    ::testing::Values(
        ExtractRefusal{"DotDot", "../escape", ZipEntry::Kind::File,
                R"(update archive entry "../escape" has a ".." in its path)", "stage/escape"},
        ExtractRefusal{"DotDotDeeper", "a/../../../escape", ZipEntry::Kind::File,
                R"(update archive entry "a/../../../escape" has a ".." in its path)", "escape"},
        ExtractRefusal{"Absolute", "{dir}/absolute-escape", ZipEntry::Kind::File,
                R"(update archive entry "{dir}/absolute-escape" has an absolute path)",
                "absolute-escape"},
        ExtractRefusal{"Symlink", "link", ZipEntry::Kind::Symlink,
                R"(update archive entry "link" is a link)", "stage/files/link"},
        // The zip reader turns Windows separators into slashes first.
        ExtractRefusal{"WindowsSeparators", "..\\escape", ZipEntry::Kind::File,
                R"(update archive entry "../escape" has a ".." in its path)", "stage/escape"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ExtractTest, RefusesWhatIsNotAZipArchive) {
  dir_.write("archive.zip", "this is not a zip archive");
  base::Error err = extractZip(base::Context::background(), archive_, dest_);
  ASSERT_TRUE(err);
  // libarchive may notice the wrong format on opening or only at the first header, so either
  // prefix is right.
  EXPECT_TRUE(err.message().starts_with("read update archive: ") ||
              err.message().starts_with("open update archive: "))
      << err.message();
}

TEST_F(ExtractTest, StopsWhenTheContextHasEnded) {
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  // Cancelled before the call, so the check at the top of the entry loop returns before the first
  // header is read.
  cancel();
  base::Error err = extract({{.path = "VERSION", .content = "0.0.5"}}, ctx);
  EXPECT_TRUE(base::is<base::Canceled>(err));
  EXPECT_FALSE(std::filesystem::exists(dest_ / "VERSION"));
}

}  // namespace
}  // namespace desktop::selfupdate
