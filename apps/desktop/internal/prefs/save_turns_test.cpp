#include "apps/desktop/internal/prefs/save_turns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace desktop::prefs {
namespace {

// Waits until `count` turns have been taken.
void waitTaken(const SaveTurns& turns, std::uint64_t count) {
  while (turns.taken() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(SaveTurnsTest, TurnsRunInTheOrderTheyWereTaken) {
  SaveTurns turns;
  std::mutex mu;
  std::vector<int> order;

  std::vector<std::thread> waiting;
  {
    auto first = turns.take();
    // Each thread takes its number before the next starts; all of them wait
    // behind `first`.
    for (int i = 1; i <= 5; ++i) {
      waiting.emplace_back([&, i] {
        auto turn = turns.take();
        std::lock_guard lock(mu);
        order.push_back(i);
      });
      waitTaken(turns, static_cast<std::uint64_t>(i) + 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mu);
    EXPECT_TRUE(order.empty()) << "nobody runs while a turn is held";
  }
  for (auto& t : waiting) t.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace desktop::prefs
