// SaveTurns: lets overlapping saves run one at a time in the order they
// started, so the last save to start is the last one written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace desktop::prefs {

class SaveTurns {
 public:
  // Holds one turn from construction to destruction.
  class Turn {
   public:
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    friend class SaveTurns;
    explicit Turn(SaveTurns& turns) : turns_(turns) {}
    SaveTurns& turns_;
  };

  SaveTurns() = default;
  SaveTurns(const SaveTurns&) = delete;
  SaveTurns& operator=(const SaveTurns&) = delete;

  // Takes the next number and blocks until every turn taken before it has
  // ended (first come, first served). Any thread; a thread must not take a
  // second turn while it holds one.
  [[nodiscard]] Turn take();

  // How many turns were taken so far (tests use it to order their threads).
  std::uint64_t taken() const;

 private:
  void finish();

  mutable std::mutex mu_;
  std::condition_variable next_;
  std::uint64_t issued_ = 0;   // numbers handed out
  std::uint64_t serving_ = 0;  // the number whose turn it is
};

}  // namespace desktop::prefs
