/*
 * Puts one kind of entry at a path in a fresh temporary folder, reads it, and compares the content
 * or the fault with the table. The read runs on its own thread with a five-second limit, so a
 * reader stuck on a FIFO shows up as a failure. Rows whose entry cannot be made on the platform
 * are gathered and reported as one skip after the other rows have run.
 */
#include "pkg/base/read_regular_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include "pkg/base/testing/fifo.h"
#include "pkg/base/testing/temp_dir.h"

namespace base {
namespace {

namespace fs = std::filesystem;
using Step = FileReadFault::Step;

// What sits at the path, what each way of reading it gives: the content, or
// the fault's step and error number.
TEST(ReadRegularFileTest, OnlyARegularFileIsReadAndNothingIsWaitedOn) {
  enum class Kind { File, Missing, Folder, Fifo, LinkToFile, LinkToFifo, LinkToNothing };
  // When content is set, step and err are not looked at; otherwise both must match.
  struct Answer {
    std::optional<std::string> content;
    Step step = Step::Open;
    int err = 0;
  };
  const struct {
    const char* name;
    Kind kind;
    std::string text;  // of the file or the link's target
    Links links;
    Answer want;
  } cases[] = {
      {"a file", Kind::File, "a=b\n", Links::Refuse, {"a=b\n"}},
      {"an empty file", Kind::File, "", Links::Follow, {""}},
      {"nothing", Kind::Missing, "", Links::Follow, {std::nullopt, Step::Open, ENOENT}},
      {"a folder", Kind::Folder, "", Links::Follow, {std::nullopt, Step::NotRegular, EISDIR}},
      {"a FIFO", Kind::Fifo, "", Links::Refuse, {std::nullopt, Step::NotRegular, 0}},
      {"a FIFO, links followed", Kind::Fifo, "", Links::Follow, {std::nullopt, Step::NotRegular, 0}},
      {"a link to a file, refused", Kind::LinkToFile, "a=b\n", Links::Refuse, {std::nullopt, Step::Open, ELOOP}},
      {"a link to a file, followed", Kind::LinkToFile, "a=b\n", Links::Follow, {"a=b\n"}},
      {"a link to a FIFO, followed", Kind::LinkToFifo, "", Links::Follow, {std::nullopt, Step::NotRegular, 0}},
      {"a link to nothing, followed", Kind::LinkToNothing, "", Links::Follow, {std::nullopt, Step::Open, ENOENT}},
  };
  std::string skipped;
  // libstdc++ has no symbolic links on Windows (ENOSYS): such rows are skipped.
  const auto link = [&](const fs::path& to, const fs::path& at, const char* row) {
    std::error_code error;
    fs::create_symlink(to, at, error);
    if (error == std::errc::function_not_supported) {
      skipped += std::string("\n  ") + row + ": std::filesystem::create_symlink: " + error.message();
      return false;
    }
    // Any other error fails the test, and the false result also makes the caller leave the row.
    EXPECT_FALSE(error) << error.message();
    return !error;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path path = dir.path() / "entry";
    const fs::path target = dir.path() / "target";
    switch (c.kind) {
      case Kind::File: dir.write("entry", c.text); break;
      case Kind::Missing: break;
      case Kind::Folder: fs::create_directory(path); break;
      case Kind::Fifo:
        if (const std::string why = testing::fifosUnavailable(); !why.empty()) {
          skipped += std::string("\n  ") + c.name + ": " + why;
          // Inside the switch, continue applies to the loop over the cases, so the row ends here
          // without a read.
          continue;
        }
        ASSERT_TRUE(testing::makeFifo(path));
        break;
      case Kind::LinkToFile:
        dir.write("target", c.text);
        if (!link(target, path, c.name)) continue;
        break;
      case Kind::LinkToFifo:
        if (const std::string why = testing::fifosUnavailable(); !why.empty()) {
          skipped += std::string("\n  ") + c.name + ": " + why;
          continue;
        }
        ASSERT_TRUE(testing::makeFifo(target));
        if (!link(target, path, c.name)) continue;
        break;
      case Kind::LinkToNothing:
        // The target is never created; a symbolic link can be made without it, which gives the
        // dangling case.
        if (!link(target, path, c.name)) continue;
        break;
    }
    // A read that waits on a FIFO is freed by opening its other end, so the
    // case fails instead of hanging.
    auto reading = std::async(std::launch::async, [&] { return readRegularFile(path.string(), c.links); });
    if (reading.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
      // Not a fatal assertion: leaving here would destroy the future, whose destructor waits for
      // the reading thread, before the FIFO is released.
      ADD_FAILURE() << "waited on " << path;
      testing::releaseFifoReader(path);
    }
    const auto got = reading.get();
    if (c.want.content) {
      ASSERT_TRUE(got.has_value()) << static_cast<int>(got.error().step) << " " << got.error().err;
      EXPECT_EQ(*got, *c.want.content);
      continue;
    }
    // The content is printed only when the assertion fails, which is when got holds one.
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().step, c.want.step);
    EXPECT_EQ(got.error().err, c.want.err);
  }
  // Comes last because it returns from the test; a failure recorded by an earlier row still counts
  // as a failure.
  if (!skipped.empty()) GTEST_SKIP() << "rows skipped:" << skipped;
}

// Reads that take more than one buffer come back whole.
TEST(ReadRegularFileTest, ALargerFileComesBackWhole) {
  testing::TempDir dir;
  std::string text;
  // Numbered lines differ from one another, so a lost, repeated or swapped buffer changes the text
  // instead of going unnoticed.
  for (int i = 0; text.size() < 100'000; ++i) text += std::to_string(i) + '\n';
  const std::string path = dir.write("large", text);
  // The comparison is true only when the result holds content, so a fault fails here too.
  EXPECT_EQ(readRegularFile(path, Links::Refuse), text);
}

}  // namespace
}  // namespace base
