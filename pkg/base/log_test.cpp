/*
 * Exercises the process log, its captures and the structured loggers through the output they
 * produce. The process-log tests point descriptor 2 at a temporary file, log, and then call
 * text(), which puts the old descriptor back before it reads the file. Anything logged after that
 * call misses the file, so a test finishes its logging first. Captured and structured lines are
 * compared in memory, and there the file serves only to show that nothing reached standard error.
 */
#include "pkg/base/log.h"

#include <fmt/chrono.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace base {
namespace {

// Points file descriptor 2 at a temporary file for the object's lifetime.
class StderrCapture {
 public:
  StderrCapture() {
    // Output buffered before the switch belongs to the old target; without this flush it could
    // land in the temporary file.
    std::fflush(stderr);
    std::string name = (std::filesystem::temp_directory_path() / "fh-stderr-XXXXXX").string();
    // mkstemp writes the chosen name over the X's in place, so the path is copied only afterwards.
    fd_ = ::mkstemp(name.data());  // binary on Windows too: lines end in "\n" alone
    path_ = name;
    saved_ = ::dup(2);
    ::dup2(fd_, 2);
  }
  ~StderrCapture() {
    restore();
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  // Read through the descriptor itself: on Windows the file was opened
  // without sharing, so a second open of its name is refused.
  std::string text() {
    restore();
    std::string content;
    ::lseek(fd_, 0, SEEK_SET);
    char buffer[4096];
    // End of file (0) and a failed read (-1) both end the loop, so a failure gives the content
    // read so far.
    for (int n; (n = static_cast<int>(::read(fd_, buffer, sizeof buffer))) > 0;) content.append(buffer, n);
    return content;
  }

 private:
  // Runs from both text() and the destructor; saved_ at -1 makes the second call a no-op. The
  // flush precedes dup2 so that buffered lines still reach the file.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  int fd_ = -1;
  int saved_ = -1;
  std::string path_;
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  // A final line break adds no empty entry: "a\nb\n" gives two lines, and empty text gives none.
  for (std::string line; std::getline(in, line);) {
    // Windows' C runtime ends a line on standard error (text mode) with "\r\n".
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string localStamp(std::time_t when) { return fmt::format("{:%Y/%m/%d %H:%M:%S}", fmt::localtime(when)); }

TEST(LogTest, LineHasLocalTimePrefixAndOneLinePerEvent) {
  StderrCapture stderrFile;
  // The system clock, as the logger reads it (time() lags it a little).
  const auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
  const std::time_t before = now();
  logf("fleet: started {} of {}", 1, 2);
  logLine("issues: first\nsecond\r\nthird");
  const std::time_t after = now();
  const std::string text = stderrFile.text();
  // The logger ends each line in "\n" alone; a text-mode stream adds the
  // "\r" Windows wants (this capture is binary: it adds none).
  EXPECT_EQ(text.find('\r'), std::string::npos);
  const auto lines = splitLines(text);

  ASSERT_EQ(lines.size(), 2u);
  const std::regex format(R"(^(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}) (.*)$)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, format)) << lines[0];
  EXPECT_EQ(match[2], "fleet: started 1 of 2");
  // Copied out because the next regex_match refills match.
  const std::string stamp = match[1];
  bool stampInRange = false;
  // The clock may tick between the two readings, so each second from before to after is accepted:
  // 10:00:00 to 10:00:01 allows two stamps.
  for (std::time_t t = before; t <= after; ++t) stampInRange = stampInRange || stamp == localStamp(t);
  EXPECT_TRUE(stampInRange) << stamp << " not within " << localStamp(before) << " .. " << localStamp(after);
  ASSERT_TRUE(std::regex_match(lines[1], match, format)) << lines[1];
  // Each break character becomes its own space, so "\r\n" leaves two.
  EXPECT_EQ(match[2], "issues: first second  third");
}

TEST(LogTest, LinesFromManyThreadsStayWhole) {
  StderrCapture stderrFile;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) logf("notifications: thread {} line {} {}", t, i, std::string(200, 'x'));
    });
  }
  // The threads must end before text() moves descriptor 2 back. Six threads of 100 lines make the
  // 600 expected.
  for (auto& thread : threads) thread.join();
  const auto lines = splitLines(stderrFile.text());
  ASSERT_EQ(lines.size(), 600u);
  // The whole line must match, down to exactly 200 x's, so a line split or mixed with another
  // fails.
  const std::regex format(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} notifications: thread \d line \d+ x{200}$)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, format)) << line;
}

TEST(LogCaptureTest, CapturesNestAndKeepStandardErrorQuiet) {
  StderrCapture stderrFile;
  {
    ScopedLogCapture outer;
    logLine("prefs: one");
    {
      ScopedLogCapture inner;
      logLine("prefs: two\nlines");
      EXPECT_THAT(inner.lines(), ::testing::ElementsAre("prefs: two lines"));
    }
    // With inner gone, outer is the innermost capture again; the line logged meanwhile was not
    // passed on to it.
    logLine("prefs: three");
    EXPECT_THAT(outer.lines(), ::testing::ElementsAre("prefs: one", "prefs: three"));
  }
  EXPECT_EQ(stderrFile.text(), "");
}

TEST(StructuredLoggerTest, FunctionLoggerWritesDebugLines) {
  std::vector<std::string> lines;
  auto logger = functionLogger([&](std::string line) { lines.push_back(std::move(line)); });
  EXPECT_TRUE(logger->debugEnabled());
  logger->debug("signing request", {{"vendorCode", "fhl"}, {"region", "us-east-2"}});
  // One attribute for each reason to quote: a space, an empty value, a quote and an equals sign.
  // The colons and brackets alone would not cause it.
  logger->debug("headerItems", {{"headerItems", "[X-Fhl-Date:20240501T100000Z X-Fhl-Region:eu]"},
                                {"empty", ""},
                                {"quoted", "say \"hi\""},
                                {"eq", "a=b"}});
  logger->debug("no attributes", {});
  EXPECT_THAT(lines, ::testing::ElementsAre(
                         "DEBUG signing request vendorCode=fhl region=us-east-2",
                         R"(DEBUG headerItems headerItems="[X-Fhl-Date:20240501T100000Z X-Fhl-Region:eu]" )"
                         R"(empty="" quoted="say \"hi\"" eq="a=b")",
                         "DEBUG no attributes"));
}

TEST(StructuredLoggerTest, DiscardLoggerIsOffAndSilent) {
  StderrCapture stderrFile;
  auto logger = discardLogger();
  EXPECT_FALSE(logger->debugEnabled());
  logger->debug("signing request", {{"k", "v"}});
  // Repeated calls share one instance, so the pointers compare equal.
  EXPECT_EQ(logger, discardLogger());
  EXPECT_EQ(stderrFile.text(), "");
}

}  // namespace
}  // namespace base
