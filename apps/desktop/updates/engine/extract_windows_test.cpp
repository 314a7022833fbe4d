// Entry names that are harmless on Linux but lead elsewhere on Windows.
#include <gtest/gtest.h>

#include "apps/desktop/updates/engine/extract.h"
#include "apps/desktop/updates/testing/zip.h"
#include "pkg/base/testing/temp_dir.h"

namespace desktop::selfupdate {
namespace {

using updates::testing::ZipEntry;

// None of these names starts with a slash, so the common absolute-path test passes them and the
// platform's own rules must refuse them.
TEST(ExtractWindowsTest, RefusesDrivesAndStreamsAndWritesNothing) {
  struct Case {
    std::string path;
    std::string message;
  };
  // "C:/escape" joined to dest would replace dest entirely; "C:escape" is relative to the drive's
  // current folder.
  for (const Case& c : {
           Case{"C:/escape", R"(update archive entry "C:/escape" has an absolute path)"},
           Case{"C:escape", R"(update archive entry "C:escape" has an absolute path)"},
           Case{"VERSION:hidden", R"(update archive entry "VERSION:hidden" has a stream in its path)"},
           Case{"a/b:c", R"(update archive entry "a/b:c" has a stream in its path)"},
       }) {
    SCOPED_TRACE(c.path);
    // A new folder for each case, so a VERSION left by one cannot satisfy the check of the next.
    base::testing::TempDir dir;
    const auto dest = dir.path() / "files";
    std::filesystem::create_directories(dest);
    updates::testing::writeZip(dir.path() / "archive.zip",
                               {{.path = "VERSION", .content = "0.0.5"}, {.path = c.path, .content = "x"}});
    const base::Error err = extractZip(base::Context::background(), dir.path() / "archive.zip", dest);
    EXPECT_EQ(err.message(), c.message);
    EXPECT_FALSE(std::filesystem::exists("C:/escape"));
    // VERSION precedes the refused entry and stays unpacked; "0.0.5" is 5 bytes.
    EXPECT_EQ(std::filesystem::file_size(dest / "VERSION"), 5u) << "no stream was added to it";
  }
  // A plain nested name unpacks: the other side of those rules.
  base::testing::TempDir dir;
  // The archive has no entry for "dir" itself, so unpacking must also create the parent folder.
  updates::testing::writeZip(dir.path() / "archive.zip", {{.path = "dir/file.txt", .content = "x"}});
  std::filesystem::create_directories(dir.path() / "files");
  EXPECT_FALSE(extractZip(base::Context::background(), dir.path() / "archive.zip", dir.path() / "files"));
}

}  // namespace
}  // namespace desktop::selfupdate
