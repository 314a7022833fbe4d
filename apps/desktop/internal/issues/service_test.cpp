// Paging through the feed with scripted pages, and the client's build error.
#include "apps/desktop/internal/issues/service.h"

#include <gtest/gtest.h>

#include <fstream>

#include "pkg/base/testing/scoped_env.h"
#include "pkg/base/testing/temp_dir.h"

namespace desktop::issues {
namespace {

// Built on first use and kept until the program ends, so the returned reference stays valid in
// every test.
const base::Context& backgroundCtx() {
  static const base::Context c = base::Context::background();
  return c;
}

// A feed of `total` issues ("iss-0", "iss-1", ...) served in pages of the
// requested limit, with the page number as cursor; records every request.
struct PagedFeed {
  PagedFeed(int total, int failOnCall = 0, std::optional<std::string> lastCursor = std::nullopt)
      : total(total), failOnCall(failOnCall), lastCursor(std::move(lastCursor)) {}

  int total;
  int failOnCall;                         // 1-based; 0: never
  std::optional<std::string> lastCursor;  // the last page's nextCursor
  std::vector<quillard::FeedListIssuesInput> requests;

  base::Result<quillard::FeedListIssuesOutput> operator()(const base::Context&, const quillard::FeedListIssuesInput& in) {
    requests.push_back(in);
    // The request is recorded before this check, so a failing call still counts: failOnCall 3
    // leaves three requests.
    if (static_cast<int>(requests.size()) == failOnCall) return base::fail(base::newError("page failed"));
    const int page = in.Cursor ? std::stoi(*in.Cursor) : 0;
    quillard::FeedListIssuesOutput out = quillard::NewFeedListIssuesOutput();
    // With a limit of 100, page 2 starts at 200; for a total of 250 it ends at 250 rather than
    // 300.
    const int from = page * in.Limit.value_or(50);
    const int to = std::min(total, from + in.Limit.value_or(50));
    for (int i = from; i < to; ++i) {
      quillard::Issue issue = quillard::NewIssue();
      issue.Id = "iss-" + std::to_string(i);
      out.Issues.emplace_back(std::move(issue));
    }
    // For 250 issues the cursors are "1", "2" and then lastCursor, because `to` has reached the
    // total on the third page.
    out.NextCursor = to < total ? std::optional<std::string>(std::to_string(page + 1)) : lastCursor;
    return out;
  }
};

// Captures the feed by reference, so the requests are recorded in the caller's object and not in a
// copy held by the std::function. The feed must outlive the returned function.
ListIssuesFunc func(PagedFeed& feed) {
  return [&feed](const base::Context& c, const quillard::FeedListIssuesInput& in) { return feed(c, in); };
}

// The 600 issues fill six pages, so the fifth answer still offers a cursor and only the page limit
// can end the read.
TEST(ReadFeedTest, ReadsAtMostFivePagesOfAHundred) {
  PagedFeed feed(600);
  auto issues = readFeed(backgroundCtx(), func(feed));
  ASSERT_TRUE(issues.has_value()) << issues.error().message();
  ASSERT_EQ(issues->size(), 500u);
  EXPECT_EQ(issues->front().ID, "iss-0");
  EXPECT_EQ(issues->back().ID, "iss-499");
  ASSERT_EQ(feed.requests.size(), 5u);
  for (std::size_t i = 0; i < feed.requests.size(); ++i) {
    const auto& in = feed.requests[i];
    EXPECT_EQ(in.FeedID, "self");
    EXPECT_EQ(in.State, std::optional<std::string>("triggered"));
    EXPECT_EQ(in.Limit, std::optional<std::int32_t>(100));
    EXPECT_EQ(in.Cursor, i == 0 ? std::nullopt : std::optional<std::string>(std::to_string(i)));
  }
}

TEST(ReadFeedTest, StopsAtTheLastPage) {
  struct Row {
    const char* name;
    int total;
    std::optional<std::string> lastCursor;
    std::size_t calls, issues;
  };
  // In the second row, following the empty cursor would make the scripted feed throw in std::stoi,
  // so the read has to stop after one call. The empty feed still costs one call, as only an answer
  // can show that nothing is there.
  for (const Row& r : {Row{"absent cursor", 250, std::nullopt, 3, 250},
                       Row{"empty cursor on the first page", 30, "", 1, 30}, Row{"empty feed", 0, std::nullopt, 1, 0}}) {
    SCOPED_TRACE(r.name);
    PagedFeed feed(r.total, 0, r.lastCursor);
    auto issues = readFeed(backgroundCtx(), func(feed));
    ASSERT_TRUE(issues.has_value());
    EXPECT_EQ(issues->size(), r.issues);
    EXPECT_EQ(feed.requests.size(), r.calls);
  }
}

// Two good pages come before the failure. Their 200 issues are not returned, and three requests
// show that no call follows the failed one.
TEST(ReadFeedTest, AFailedPageFailsTheWholeRead) {
  PagedFeed feed(600, 3);
  auto issues = readFeed(backgroundCtx(), func(feed));
  ASSERT_FALSE(issues.has_value());
  EXPECT_EQ(issues.error().message(), "page failed");
  EXPECT_EQ(feed.requests.size(), 3u);
}

TEST(ReadFeedTest, SkipsNullEntries) {
  ListIssuesFunc list = [](const base::Context&, const quillard::FeedListIssuesInput&) {
    quillard::FeedListIssuesOutput out = quillard::NewFeedListIssuesOutput();
    quillard::Issue issue = quillard::NewIssue();
    issue.Id = "iss-1";
    // The null entry comes first, so the test also shows that the loop goes on to the entries
    // after it.
    out.Issues.emplace_back(nullptr);
    out.Issues.emplace_back(std::move(issue));
    return base::Result<quillard::FeedListIssuesOutput>(std::move(out));
  };
  auto issues = readFeed(backgroundCtx(), list);
  ASSERT_TRUE(issues.has_value());
  ASSERT_EQ(issues->size(), 1u);
  EXPECT_EQ(issues->front().ID, "iss-1");
}

TEST(NewServiceTest, ABuildErrorNamesRegionAndProfileAsPassedIn) {
  base::testing::TempDir home;
  std::filesystem::create_directories(home.path() / ".fernhollow");
  // The list is never closed, so the file is not valid YAML. The temporary stream is destroyed at
  // the end of this statement, which writes the text out before NewService runs.
  std::ofstream(home.path() / ".fernhollow" / "credentials.yml") << "profiles: [unclosed\n";
  base::testing::ScopedEnv homeEnv("HOME", home.path().string());
  // With the variable unset, the empty profile falls back to "default" for signing, yet the
  // message expected below still shows the empty name.
  base::testing::ScopedEnv profileEnv("FERNHOLLOW_PROFILE", std::nullopt);
  auto service = NewService("us-east-2", "");
  ASSERT_FALSE(service.has_value());
  EXPECT_TRUE(service.error().message().starts_with(R"(quillard client for region "us-east-2" as profile "": )"))
      << service.error().message();
  // The wrapped error keeps the client's own error as its cause, not just its text.
  EXPECT_TRUE(service.error().cause());
}

}  // namespace
}  // namespace desktop::issues
