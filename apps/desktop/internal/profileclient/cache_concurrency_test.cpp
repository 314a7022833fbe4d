// Many tasks calling through one cache while the identity and the
// credentials file change under them; meant to run under TSan as well.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/internal/profileclient/cache.h"
#include "apps/desktop/internal/profileclient/call.h"
#include "pkg/base/log.h"
#include "pkg/clients/plinth-sdk/problems.h"

namespace desktop::profileclient {
namespace {

struct IdentityClient {
  Identity identity;
};

// Six callers make 300 calls each while another thread switches the identity and the stamp. An
// identity may change between the acquisition and the operation, so the operation checks only that
// its client belongs to one of the three identities, not that it is the current one.
TEST(CacheConcurrencyTest, CallsFromManyTasks) {
  const std::vector<Identity> identities = {{"us-east-2", "default"}, {"ljnyc", "default"}, {"us-east-2", "work"}};

  std::mutex mu;  // the "store": guards the identity in use and the stamp
  std::size_t current = 0;
  int stampValue = 1;

  std::atomic<int> building{0};
  std::atomic<bool> overlappingBuilds{false};
  std::atomic<int> builds{0};

  Cache<IdentityClient> cache(
      [&] {
        // Runs with the cache's mutex held, so the order is cache, then mu; the changer takes mu
        // alone, which rules out a deadlock.
        std::lock_guard lock(mu);
        return identities[current];
      },
      [&](const Identity& identity) -> base::Result<std::shared_ptr<const IdentityClient>> {
        // fetch_add gives the count before the addition, so anything but 0 means another build has
        // not yet reached its fetch_sub. The yield below widens that window.
        if (building.fetch_add(1) != 0) overlappingBuilds = true;
        std::this_thread::yield();
        ++builds;
        building.fetch_sub(1);
        return std::make_shared<const IdentityClient>(IdentityClient{identity});
      },
      [&] {
        std::lock_guard lock(mu);
        return std::to_string(stampValue) + "@1";
      });

  base::ScopedLogCapture log;  // keeps rebuild lines off the test output
  std::atomic<int> wrongClient{0};
  std::atomic<bool> stop{false};

  std::thread changer([&] {
    std::mt19937 rng(7);
    while (!stop) {
      {
        std::lock_guard lock(mu);
        current = rng() % identities.size();
        if (rng() % 4 == 0) ++stampValue;
      }
      std::this_thread::yield();
    }
  });

  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 300; ++i) {
        // Drawn once per call, so a retry inside Call fails in the same way as the first run.
        const bool refuse = rng() % 5 == 0;
        auto result = Call(cache, [&](const IdentityClient& client) -> base::Result<std::string> {
          bool known = false;
          for (const auto& id : identities) known = known || id == client.identity;
          if (!known) ++wrongClient;
          if (refuse) {
            auto record = std::make_shared<plinth::ForbiddenProblem>();
            record->Message = "refused";
            return base::fail(base::Error(record));
          }
          return client.identity.Profile;
        });
        // Builds do not fail here, so a call that was not told to refuse has to succeed.
        if (!refuse && !result) ++wrongClient;
        (void)cache.LastAttempt();
      }
    });
  }
  for (auto& caller : callers) caller.join();
  // Set only after the callers have ended, so changes go on during their calls, and before the
  // join, which would otherwise wait forever.
  stop = true;
  changer.join();

  EXPECT_FALSE(overlappingBuilds) << "builds for one cache must never run in parallel";
  EXPECT_EQ(wrongClient, 0);
  EXPECT_GT(builds, 1);
  const Attempt last = cache.LastAttempt();
  EXPECT_TRUE(last.Made);
}

}  // namespace
}  // namespace desktop::profileclient
