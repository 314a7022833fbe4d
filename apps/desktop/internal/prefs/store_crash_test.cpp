// A save killed at any moment leaves the old preferences or the new ones,
// never an empty or partial file. A child process saves over and over and is
// killed (SIGKILL; on Windows TerminateProcess) at random moments, many times.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "apps/desktop/internal/prefs/saved.h"
#include "apps/desktop/internal/prefs/store.h"
#include "apps/desktop/internal/prefs/test_env.h"
#include "apps/desktop/internal/prefs/testing/saver.h"

namespace desktop::prefs {
namespace {

using testing::TestEnv;

// Preferences big enough that writing them takes a while: many profiles,
// each with a region.
Saved bigPreferences(const std::string& defaultRegion) {
  Saved saved;
  for (int i = 0; i < 1000; ++i) saved.Regions["profile-" + std::to_string(i)] = "region-" + std::to_string(i);
  saved.Regions["default"] = defaultRegion;
  return saved;
}

std::string encoded(const Saved& saved) {
  auto bytes = encodeSaved(saved);
  EXPECT_TRUE(bytes);
  return bytes.value_or("");
}

TEST(StoreCrashTest, KilledSavesLeaveOldOrNewContent) {
  using Clock = std::chrono::steady_clock;
  TestEnv env;
  const std::string initial = encoded(bigPreferences("us-east-1"));
  const std::set<std::string> whole = {initial, encoded(bigPreferences("ljnyc")), encoded(bigPreferences("us-west-2"))};
  env.writePreferences(initial);

  std::mt19937 rng(std::random_device{}());
  // How long one save takes here (it flushes twice to stable storage, so
  // anything from a millisecond to many); refined as saves are seen.
  Clock::duration saveTime = std::chrono::milliseconds(5);
  int sawNew = 0;
  constexpr int kKills = 100;

  for (int round = 0; round < kKills; ++round) {
    std::string why;
    const auto saver = testing::SaverProcess::start(&why);
    ASSERT_TRUE(saver) << why;
    ASSERT_EQ(saver->next(), 'r') << "the saving child did not start";

    // Let zero to two saves finish, then kill at a random moment within
    // about one more save.
    const int finished = static_cast<int>(rng() % 3);
    Clock::time_point since = Clock::now();
    for (int i = 0; i < finished; ++i) {
      ASSERT_EQ(saver->next(), 's') << "the saving child stopped";
      const Clock::time_point now = Clock::now();
      saveTime = (saveTime + (now - since)) / 2;
      since = now;
    }
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(saveTime).count();
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(rng() % static_cast<unsigned long>(span + 1))));
    const std::string ended = saver->kill();
    ASSERT_EQ(ended, "") << "the child was not killed (a save failed?): " << ended;

    const auto content = env.readPreferences();
    ASSERT_TRUE(content.has_value()) << "round " << round << ": the preferences file is missing";
    ASSERT_TRUE(whole.contains(*content)) << "round " << round << ": the file holds " << content->size()
                                          << " bytes that are neither the old nor a new content";
    if (*content != initial) ++sawNew;
  }
  EXPECT_GT(sawNew, 0) << "no save finished before a kill; the test proved nothing";
}

}  // namespace
}  // namespace desktop::prefs
