/*
 * Checks State's rules through its public methods and the lines it logs: what counts as a new
 * version, what a restart does with and without an action, and how it behaves under several
 * threads. A last test fixes the JSON form of Notice.
 */
#include "apps/desktop/internal/updatenotice/state.h"

#include <gtest/gtest.h>

#include <thread>

#include "pkg/base/log.h"

namespace desktop::updatenotice {
namespace {

TEST(StateTest, RecordsAStagedVersionOnceAndNeverClearsIt) {
  base::ScopedLogCapture log;
  State state;
  EXPECT_EQ(state.Pending(), std::nullopt);
  state.Staged("");
  EXPECT_EQ(state.Pending(), std::nullopt);
  state.Staged("0.0.5");
  state.Staged("0.0.5");
  // By now "0.0.5" is held, so this shows that an empty version does not erase it.
  state.Staged("");
  EXPECT_EQ(state.Pending(), Notice{"0.0.5"});
  state.Staged("0.0.6");
  EXPECT_EQ(state.Pending(), Notice{"0.0.6"});
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"auto-update: 0.0.5 is staged, offering a restart",
                                      "auto-update: 0.0.6 is staged, offering a restart"}));
}

TEST(StateTest, RestartWithoutAnActionOnlyLogs) {
  base::ScopedLogCapture log;
  State state;
  state.Restart();
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"auto-update: restart requested with nothing wired to do it"});
}

TEST(StateTest, RestartRunsTheActionOutsideTheLock) {
  base::ScopedLogCapture log;
  auto state = std::make_shared<State>();
  state->Staged("0.0.5");
  int runs = 0;
  // The action re-enters the State, as the application's quit does.
  state->OnRestart([&] {
    ++runs;
    EXPECT_EQ(state->Pending(), Notice{"0.0.5"});
    // Restart is executing its own copy, so dropping the stored action here does not destroy the
    // running lambda. The second Restart below then finds no action and logs.
    state->OnRestart(nullptr);
  });
  state->Restart();
  EXPECT_EQ(runs, 1);
  state->Restart();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(log.lines().back(), "auto-update: restart requested with nothing wired to do it");
}

TEST(StateTest, IsSafeFromSeveralThreads) {
  base::ScopedLogCapture log;
  State state;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&state] {
      for (int i = 0; i < 200; ++i) {
        state.Staged("0.0.5");
        (void)state.Pending();
      }
    });
  }
  // Destroying a jthread joins it, so all 4 x 200 = 800 Staged calls have finished before the log
  // is read.
  threads.clear();
  // Only the first of the 800 calls finds a different version held; a compare made outside the
  // lock could let two threads log.
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(NoticeTest, IsWrittenWithTheVersionKey) {
  EXPECT_EQ(nlohmann::json(Notice{"0.0.5"}).dump(), R"({"version":"0.0.5"})");
  EXPECT_EQ(nlohmann::ordered_json(Notice{"0.0.5"}).dump(), R"({"version":"0.0.5"})");
}

}  // namespace
}  // namespace desktop::updatenotice
