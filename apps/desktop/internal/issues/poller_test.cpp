/*
 * Checks that Poller hands on the cache's answer and that LastError follows it, using a real
 * client cache over a scripted feed. One test changes the feed's answer between two reads; the
 * other makes the cache's build function fail, so no feed is reached.
 */
#include "apps/desktop/internal/issues/poller.h"

#include <gtest/gtest.h>

#include <functional>

#include "apps/desktop/internal/issues/failure.h"

namespace desktop::issues {
namespace {

const base::Context& ctx() {
  static const base::Context c = base::Context::background();
  return c;
}

// Set `answer` before the first Open: calling an empty std::function throws.
struct ScriptedFeed final : Feed {
  std::function<base::Result<std::vector<Issue>>()> answer;
  base::Result<std::vector<Issue>> Open(const base::Context&) const override { return answer(); }
};

TEST(PollerTest, LastErrorFollowsTheLastRead) {
  // Shared with the cache's build function, so replacing `answer` below changes what the next read
  // gives without a new client.
  auto feed = std::make_shared<ScriptedFeed>();
  ClientCache cache{[] { return profileclient::Identity{"r", "p"}; },
                    [&](const profileclient::Identity&) -> base::Result<ClientCache::ClientPtr> { return feed; },
                    [] { return std::string(); }};
  Poller poller(cache);
  EXPECT_EQ(poller.LastError(), "");

  feed->answer = [] { return base::Result<std::vector<Issue>>(base::fail(base::newError("feed broke"))); };
  auto failed = poller.Open(ctx());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "feed broke");
  EXPECT_EQ(poller.LastError(), "feed broke");

  Issue one;
  one.ID = "iss-1";
  feed->answer = [one] { return std::vector<Issue>{one}; };
  auto read = poller.Open(ctx());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, std::vector<Issue>{one});
  EXPECT_EQ(poller.LastError(), "");
}

TEST(PollerTest, ABuildFailureIsRecordedAndClassifiedUnknown) {
  ClientCache cache{[] { return profileclient::Identity{"r", "p"}; },
                    [](const profileclient::Identity&) -> base::Result<ClientCache::ClientPtr> {
                      return base::fail(base::newError("failed to parse credentials file"));
                    }};
  Poller poller(cache);
  auto read = poller.Open(ctx());
  ASSERT_FALSE(read.has_value());
  // An error from building the client reaches LastError the same way as one from the read itself.
  EXPECT_EQ(poller.LastError(), "failed to parse credentials file");
  EXPECT_EQ(Classify(read.error()).Kind, "unknown");
}

}  // namespace
}  // namespace desktop::issues
