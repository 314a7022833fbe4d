/*
 * Drives the relaunch check with counters in place of the real report and quit, one table row for
 * each outcome: not relaunched, no answer yet, a good hello, and a window program that failed.
 * Each row checks the calls made, the exit status and the exact log lines.
 */
#include "apps/desktop/main/relaunch_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pkg/base/log.h"

namespace desktop::app {
namespace {

struct Case {
  const char* name;
  bool relaunched;
  // Three states: nullopt means the callback is not called, "" stands for success, and other text
  // becomes the error's message.
  std::optional<std::string> problem;  // the window's answer: none, or why it cannot be used
  int reports;
  int quits;
  int exitStatus;
  std::vector<std::string> log;
};

TEST(RelaunchCheck, ReportsUpOnlyOnceTheWindowProgramAnsweredAndEndsTheRunWhenItCannotBeUsed) {
  const std::string refused =
      "auto-update: the window program of this version cannot be used (it ended before its hello (exit "
      "status 127)); ending so that the previous version is put back";
  for (const Case& c : {
           Case{"a start of its own", false, std::nullopt, 0, 0, 0, {}},
           Case{"relaunched, before any answer", true, std::nullopt, 0, 0, 0, {}},
           Case{"relaunched, a hello of our protocol", true, "", 1, 0, 0, {}},
           Case{"relaunched, no hello", true, "it ended before its hello (exit status 127)", 0, 1, 1, {refused}},
       }) {
    SCOPED_TRACE(c.name);
    base::ScopedLogCapture log;
    int reports = 0;
    int quits = 0;
    const RelaunchCheck check(c.relaunched, [&] { ++reports; }, [&] { ++quits; });
    const auto answer = check.windowAnswer();
    EXPECT_EQ(static_cast<bool>(answer), c.relaunched) << "only a relaunched run waits for the window";
    // An empty std::function must not be called, so the row that was not relaunched stops at the
    // first condition.
    if (answer && c.problem) answer(c.problem->empty() ? base::Error() : base::newError("{}", *c.problem));
    EXPECT_EQ(reports, c.reports);
    EXPECT_EQ(quits, c.quits);
    EXPECT_EQ(check.exitStatus(), c.exitStatus);
    EXPECT_EQ(log.lines(), c.log);
  }
}

}  // namespace
}  // namespace desktop::app
