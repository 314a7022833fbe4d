/*
 * Tests what checkPath, check and the JSON form of FileCheck give for a file in different states:
 * missing, readable, present but impossible to open, or with a status that cannot be read. The
 * path cases share one parameterised test: a row makes its file in a fresh folder, the test checks
 * it, and the row's own function builds the expected FileCheck from the path, which is known only
 * at run time. Rows that the current platform cannot set up are skipped with a reason. Two plain
 * tests cover expanding HOME in a template and the keys of the JSON text.
 */
#include "apps/desktop/internal/prefs/file_check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "apps/desktop/internal/prefs/testing/platform_facts.h"
#include "pkg/base/testing/fifo.h"
#include "pkg/base/testing/scoped_env.h"
#include "pkg/base/testing/temp_dir.h"
#include "pkg/base/time.h"

namespace desktop::prefs {
namespace {

// This is 2023-11-14T22:13:20Z, the moment the JSON test below spells out as text.
constexpr std::int64_t kMTime = 1'700'000'000;

// Worked out in the machine's own time zone, so the rows hold in any zone; a literal would tie
// them to one.
std::string localStamp() { return base::Time::fromUnix(kMTime).inLocal().toRFC3339(); }

// The fatal assertion returns from this helper only, so after a failure the row still goes on to
// its comparison.
void setMTime(const std::string& path) { ASSERT_TRUE(testing::setModifiedTime(path, kMTime)) << path; }

// One file in a fresh folder: what is made at `name`, what checking it gives.
struct PathCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  std::string file;                    // below the folder
  std::function<std::string()> unavailable;  // "" where the case can be made here, else why not
  // Makes the file, if any; what it gives stays until the check is done.
  std::function<std::shared_ptr<void>(const base::testing::TempDir&, const std::string&)> make;
  std::function<FileCheck(const std::string&)> want;  // given the path
};

// Failure messages name the row, not its bytes.
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class CheckPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(CheckPathTest, Cases) {
  const PathCase& c = GetParam();
  // Asked first, because GTEST_SKIP returns from the test: neither make nor want runs for a row
  // that cannot be set up here.
  if (const std::string why = c.unavailable(); !why.empty()) GTEST_SKIP() << why;
  base::testing::TempDir dir;
  const std::string path = dir.path().string() + "/" + c.file;
  // Declared after dir and so destroyed before it: whatever the row holds is let go while the
  // folder object still exists.
  std::shared_ptr<void> kept;
  // The Missing row passes nullptr, which leaves this function empty; calling it would throw
  // std::bad_function_call.
  if (c.make) kept = c.make(dir, path);
  EXPECT_EQ(checkPath(path, ""), c.want(path));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CheckPathTest,
    ::testing::Values(
        PathCase{"Missing", "missing.yml", testing::availableEverywhere, nullptr,
                 [](const std::string& p) { return FileCheck{"", p, false, false, "", 0, ""}; }},
        PathCase{"Readable", "credentials.yml", testing::availableEverywhere,
                 [](const base::testing::TempDir& dir, const std::string& p) {
                   dir.write("credentials.yml", "profiles: {}\n");
                   // Set after the write, since writing moves the modification time on.
                   setMTime(p);
                   return std::shared_ptr<void>();
                 },
                 [](const std::string& p) { return FileCheck{"", p, true, true, "", 13, localStamp()}; }},
        PathCase{"CannotBeOpened", "socket.yml", testing::socketFilesUnavailable,
                 [](const base::testing::TempDir&, const std::string& p) {
                   // A socket file has a status, but open(2) refuses it with ENXIO, so the file
                   // exists, is not readable and still has its time.
                   EXPECT_TRUE(testing::makeSocketFile(p)) << p;
                   setMTime(p);
                   return std::shared_ptr<void>();
                 },
                 [](const std::string& p) {
                   return FileCheck{"", p, true, false, "open " + p + ": no such device or address", 0, localStamp()};
                 }},
        // Another program holds it without letting anybody read: it has a
        // status, but opening fails.
        PathCase{"HeldWithoutSharing", "credentials.yml", testing::exclusiveHoldUnavailable,
                 [](const base::testing::TempDir& dir, const std::string& p) {
                   dir.write("credentials.yml", "profiles: {}\n");
                   setMTime(p);
                   auto hold = testing::holdExclusively(p);
                   EXPECT_TRUE(hold) << p;
                   // Handing the hold back keeps it alive through the check; if it ended here, the
                   // file would open and the expected problem would not appear.
                   return hold;
                 },
                 [](const std::string& p) {
                   return FileCheck{"", p, true, false, "open " + p + ": permission denied", 13, localStamp()};
                 }},
        PathCase{"NamedPipeDoesNotBlock", "pipe.yml", base::testing::fifosUnavailable,
                 [](const base::testing::TempDir&, const std::string& p) {
                   // With no writer, a blocking open for reading would wait, and the test would
                   // hang instead of failing. A non-blocking open succeeds at once, hence readable
                   // is true with size 0.
                   EXPECT_TRUE(base::testing::makeFifo(p)) << p;
                   setMTime(p);
                   return std::shared_ptr<void>();
                 },
                 [](const std::string& p) { return FileCheck{"", p, true, true, "", 0, localStamp()}; }},
        PathCase{"StatusUnreadable", "plain/credentials.yml", testing::statusErrorsUnavailable,
                 [](const base::testing::TempDir& dir, const std::string&) {
                   // "plain" is a file used as if it were a folder, so looking up the path below
                   // it gives ENOTDIR. Unlike a missing file, that is reported as a problem.
                   dir.write("plain", "x");
                   return std::shared_ptr<void>();
                 },
                 [](const std::string& p) {
                   return FileCheck{"", p, false, false, "stat " + p + ": not a directory", 0, ""};
                 }}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST(CheckTest, ExpandsTheTemplate) {
  base::testing::TempDir home;
  {
    base::testing::ScopedEnv env("HOME", home.path().string());
    // The file is never created: expansion must work for a path with nothing there.
    const FileCheck found = check("$HOME/.fernhollow/credentials.yml");
    EXPECT_EQ(found.Path, home.path().string() + "/.fernhollow/credentials.yml");
    EXPECT_EQ(found.Template, "$HOME/.fernhollow/credentials.yml");
    EXPECT_FALSE(found.Exists);
  }
  base::testing::ScopedEnv unset("HOME", std::nullopt);
  EXPECT_EQ(check("${HOME}/.fernhollow/credentials.yml").Path, "/.fernhollow/credentials.yml")
      << "an unset HOME makes the path start at the root";
}

TEST(FileCheckTest, JSONLeavesOutEmptyOptionalKeys) {
  EXPECT_EQ((FileCheck{"", "not available", false, false, "", 0, ""}.toJSON().dump()),
            R"({"path":"not available","exists":false,"readable":false,"size":0})");
  // Assigning the struct goes through the implicit conversion, where the case above calls toJSON.
  // ordered_json keeps insertion order, so comparing the dumped text also pins the order of the
  // keys.
  const nlohmann::ordered_json full = FileCheck{"$HOME/x", "/h/x", true, false, "open /h/x: denied", 12,
                                                "2023-11-14T22:13:20Z"};
  EXPECT_EQ(full.dump(),
            R"({"template":"$HOME/x","path":"/h/x","exists":true,"readable":false,"problem":"open /h/x: denied",)"
            R"("size":12,"modifiedAt":"2023-11-14T22:13:20Z"})");
}

}  // namespace
}  // namespace desktop::prefs
