/*
 * Checks when the client cache builds, keeps and drops clients, using a fake client that carries a
 * serial number, so a test can tell from the result which build its call ran on. The harness
 * supplies the identity, build and stamp functions from settable values behind its own mutex, and
 * tests change those values between calls or from inside an operation. Calls go through Call, as
 * in the application, and LastAttempt shows what the cache remembers. The refusal table covers the
 * single retry, and the last test covers a refusal that comes too late.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/internal/profileclient/cache.h"
#include "apps/desktop/internal/profileclient/call.h"
#include "pkg/base/log.h"
#include "pkg/clients/plinth-sdk/problems.h"

namespace desktop::profileclient {
namespace {

constexpr const char* kRebuildLine = "profileclient: identity refused and the profile has been rewritten since, rebuilding";

// A client that remembers what it was built for and in which order.
struct FakeClient {
  Identity identity;
  // Number of the successful build that made this client, counted from 1 within one harness.
  int serial = 0;
};

// Wraps a typed problem record rather than plain text, so the error can be recognised by its kind
// as well as by its message.
base::Error refusal(const std::string& text) {
  auto record = std::make_shared<plinth::AccessDeniedProblem>();
  record->Message = text;
  return base::Error(record);
}

// A cache over a settable identity, a build that can be made to fail and a
// settable credentials stamp; counts builds.
class Harness {
 public:
  Harness() {
    // The cache starts with the default stamp function, which examines the file under the real
    // HOME. It is replaced here, before a test can trigger a build, so results depend on stamp_
    // alone.
    cache.WithStamp([this] {
      std::lock_guard lock(mu_);
      return stamp_;
    });
  }

  void setIdentity(Identity identity) {
    std::lock_guard lock(mu_);
    identity_ = std::move(identity);
  }
  void setStamp(std::string stamp) {
    std::lock_guard lock(mu_);
    stamp_ = std::move(stamp);
  }
  void setBuildError(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    buildError_ = std::move(error);
  }
  int builds() const {
    std::lock_guard lock(mu_);
    return builds_;
  }

  // The lambdas use members declared further down. That works because they only capture this, and
  // the cache calls them on an acquisition, not while it is being constructed.
  Cache<FakeClient> cache{[this] {
                            std::lock_guard lock(mu_);
                            return identity_;
                          },
                          [this](const Identity& identity) -> base::Result<std::shared_ptr<const FakeClient>> {
                            std::lock_guard lock(mu_);
                            // A failing build returns before ++builds_, so it uses up no serial:
                            // after a failure the first client is still number 1.
                            if (buildError_) return base::fail(base::newError("{}", *buildError_));
                            return std::make_shared<const FakeClient>(FakeClient{identity, ++builds_});
                          }};

 private:
  mutable std::mutex mu_;
  Identity identity_{"us-east-2", "default"};
  std::string stamp_ = "10@1";
  std::optional<std::string> buildError_;
  int builds_ = 0;
};

// The serial of the client an operation ran on.
base::Result<int> serialOf(Cache<FakeClient>& cache) {
  return Call(cache, [](const FakeClient& client) -> base::Result<int> { return client.serial; });
}

TEST(CacheTest, OneBuildPerIdentity) {
  Harness h;
  EXPECT_EQ(serialOf(h.cache).value(), 1);
  EXPECT_EQ(serialOf(h.cache).value(), 1);
  EXPECT_EQ(h.builds(), 1);

  h.setIdentity({"us-east-2", "work"});
  EXPECT_EQ(serialOf(h.cache).value(), 2);
  EXPECT_EQ((h.cache.LastAttempt()), (Attempt{{"us-east-2", "work"}, true, false}));

  h.setIdentity({"ljnyc", "work"});  // a region change alone is a new identity
  EXPECT_EQ(serialOf(h.cache).value(), 3);

  h.setIdentity({"us-east-2", "default"});  // only the last client is held
  // Build 1 was for this same identity, but build 2 replaced it, so coming back costs a fourth
  // build.
  EXPECT_EQ(serialOf(h.cache).value(), 4);
}

TEST(CacheTest, RewrittenCredentialsAloneDoNotRebuild) {
  Harness h;
  ASSERT_TRUE(serialOf(h.cache));
  h.setStamp("99@99");
  // acquire compares identities and not stamps; a new stamp matters only once a client is refused.
  EXPECT_EQ(serialOf(h.cache).value(), 1);
}

TEST(CacheTest, LastAttemptBeforeAnyBuildIsEmpty) {
  Harness h;
  EXPECT_EQ(h.cache.LastAttempt(), Attempt{});
  h.setBuildError("failed to read credentials file: boom");
  EXPECT_FALSE(serialOf(h.cache));
  EXPECT_EQ(h.cache.LastAttempt(), Attempt{}) << "a failed build is no attempt";
}

TEST(CacheTest, PrepareBuildsAheadAndLeavesAFailureToTheCall) {
  Harness h;
  h.cache.Prepare();
  EXPECT_EQ(h.builds(), 1);
  EXPECT_EQ(serialOf(h.cache).value(), 1) << "the call runs on the prepared client";
  EXPECT_EQ(h.builds(), 1);

  Harness failing;
  failing.setBuildError("failed to read credentials file: boom");
  failing.cache.Prepare();
  EXPECT_EQ(failing.cache.LastAttempt(), Attempt{});
  auto call = serialOf(failing.cache);
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error().message(), "failed to read credentials file: boom") << "the call meets the failure itself";
  failing.setBuildError(std::nullopt);
  // Neither the failed Prepare nor the failed call counted as a build, so this is serial 1.
  EXPECT_EQ(serialOf(failing.cache).value(), 1);
}

TEST(CacheTest, BuildErrorIsReturnedAndKeepsTheHeldClient) {
  Harness h;
  ASSERT_TRUE(serialOf(h.cache));

  h.setIdentity({"us-east-2", "broken"});
  h.setBuildError("failed to parse credentials file: bad");
  auto failed = serialOf(h.cache);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "failed to parse credentials file: bad");
  // The attempt still names the identity of the held client, not "broken", because a failed build
  // returns before any of the cache's state is written.
  EXPECT_EQ((h.cache.LastAttempt()), (Attempt{{"us-east-2", "default"}, true, false}));

  h.setBuildError(std::nullopt);
  h.setIdentity({"us-east-2", "default"});
  EXPECT_EQ(serialOf(h.cache).value(), 1) << "the client of the earlier identity stayed held";
  EXPECT_EQ(h.builds(), 1);
}

TEST(CacheTest, OtherErrorsKeepTheClient) {
  Harness h;
  base::ScopedLogCapture log;
  auto failed = Call(h.cache, [](const FakeClient&) -> base::Result<void> {
    return base::fail(base::newError("machine not found"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "machine not found");
  EXPECT_FALSE(h.cache.LastAttempt().Refused);
  EXPECT_EQ(serialOf(h.cache).value(), 1);
  // The log line is written only on the way to a rebuild, so an empty log shows that the retry
  // path was not entered.
  EXPECT_TRUE(log.lines().empty());
}

// One refusal scenario: what the credentials file does during the first run,
// whether the rebuild fails, whether the retry is refused as well.
struct RefusalCase {
  const char* name;
  std::string stampAtBuild;   // "" = no credentials file
  std::string stampAfterRun;  // the file as the refusal is handled
  bool rebuildFails;
  bool retryRefused;
  // Expected.
  std::string error;  // "" = success
  // Runs of the operation: 1 without a retry or when the rebuild fails, 2 when the retry takes
  // place.
  int runs;
  // Successful builds only, so the row with the failing rebuild expects 1.
  int builds;
  // The line is logged before the rebuild is tried, so a rebuild that fails still expects 1.
  int logLines;
  // State once Call has returned; false after a successful retry, because the rebuild cleared the
  // mark.
  bool refused;
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, HandlesTheRefusal) {
  const RefusalCase& c = GetParam();
  Harness h;
  // Has to come before Call, since the cache takes the stamp in the same acquisition as the build.
  h.setStamp(c.stampAtBuild);
  base::ScopedLogCapture log;

  int runs = 0;
  auto result = Call(h.cache, [&](const FakeClient& client) -> base::Result<std::string> {
    ++runs;
    if (runs == 1) {
      // Changing the stamp during the first run places the rewrite between the build and the
      // refusal. With "10@1" at the build and "12@2" now, Call sees a difference and retries; with
      // equal or empty stamps it returns the refusal.
      h.setStamp(c.stampAfterRun);
      if (c.rebuildFails) h.setBuildError("failed to read credentials file: gone");
      return base::fail(refusal("first refusal"));
    }
    if (c.retryRefused) return base::fail(refusal("second refusal"));
    return "listed on client " + std::to_string(client.serial);
  });

  if (c.error.empty()) {
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, "listed on client 2");
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_TRUE(base::is<plinth::AccessDeniedProblem>(result.error())) << "the refusal keeps its kind";
  }
  EXPECT_EQ(runs, c.runs);
  EXPECT_EQ(h.builds(), c.builds);
  EXPECT_EQ(log.lines(), std::vector<std::string>(c.logLines, kRebuildLine));
  EXPECT_EQ(h.cache.LastAttempt().Refused, c.refused);
  EXPECT_TRUE(h.cache.LastAttempt().Made);

  // A refused client is never handed out again: the next call builds afresh.
  h.setBuildError(std::nullopt);
  const int before = h.builds();
  ASSERT_TRUE(serialOf(h.cache));
  // After a final refusal nothing is held, so this call builds once more; after a successful retry
  // the client of build 2 is still held and the count stays.
  EXPECT_EQ(h.builds(), before + (c.refused ? 1 : 0));
  EXPECT_FALSE(h.cache.LastAttempt().Refused) << "a successful build clears the refusal";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{"UnchangedFile", "10@1", "10@1", false, false, "first refusal", 1, 1, 0, true},
        RefusalCase{"NoCredentialsFile", "", "", false, false, "first refusal", 1, 1, 0, true},
        RefusalCase{"FileRemovedSinceBuild", "10@1", "", false, false, "first refusal", 1, 1, 0, true},
        RefusalCase{"FileRewritten", "10@1", "12@2", false, false, "", 2, 2, 1, false},
        RefusalCase{"FileCreatedSinceBuild", "", "12@2", false, false, "", 2, 2, 1, false},
        RefusalCase{"RebuildFailsGivesFirstRefusal", "10@1", "12@2", true, false, "first refusal", 1, 1, 1, true},
        RefusalCase{"RetryRefusedAgain", "10@1", "12@2", false, true, "second refusal", 2, 2, 1, true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A refusal that arrives after another task rebuilt for a new identity must
// not drop the newer client or mark it refused.
TEST(CacheTest, StaleRefusalIsHarmless) {
  Harness h;
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;

  // The async policy is required: a deferred task would start only at get(), and the wait for
  // entered below would never end.
  auto slow = std::async(std::launch::async, [&] {
    return Call(h.cache, [&](const FakeClient&) -> base::Result<void> {
      std::unique_lock lock(mu);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      return base::fail(refusal("late refusal"));
    });
  });
  {
    std::unique_lock lock(mu);
    // Once entered is set, the slow call already holds client 1, so the identity change below
    // cannot affect which client it runs on.
    cv.wait(lock, [&] { return entered; });
  }

  h.setIdentity({"us-east-2", "work"});
  // Completes while the slow operation is still blocked, which relies on operations running
  // outside the cache's lock.
  EXPECT_EQ(serialOf(h.cache).value(), 2);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  auto late = slow.get();
  ASSERT_FALSE(late);
  // The slow call reports generation 1 while the cache is at 2, so nothing is dropped. The stamp
  // is "10@1" both times, so there is no retry either.
  EXPECT_EQ(late.error().message(), "late refusal");

  EXPECT_EQ((h.cache.LastAttempt()), (Attempt{{"us-east-2", "work"}, true, false}));
  EXPECT_EQ(serialOf(h.cache).value(), 2) << "the newer client is still held";
}

}  // namespace
}  // namespace desktop::profileclient
