/*
 * Checks the one-slot queue with a writer and a reader on separate threads: order, blocking when
 * full, and the ways a push gives up. Events are errors with a short text, so a test can tell them
 * apart by message without a record type. Contexts are cancelled by hand to show that an ended one
 * matters just when there is no room.
 */
#include "tamberly-runtime/client/event_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tamberly::client {
namespace {

using namespace std::chrono_literals;

StreamEvent errorEvent(const std::string& text) {
  return StreamEvent{base::newError("{}", text), nullptr};
}

TEST(EventQueueTest, HoldsOneEventAndHandsThemOverInOrder) {
  EventQueue queue;
  auto ctx = base::Context::background();
  std::jthread writer([&] {
    for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(queue.push(ctx, errorEvent(text)));
    queue.close();
  });
  // Three events pass through a single slot, so the writer depends on these pops to get on; the
  // loop ends through close().
  std::vector<std::string> seen;
  while (auto event = queue.pop()) seen.push_back(event->GetErr().message());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(queue.pop()) << "a closed queue stays closed";
}

TEST(EventQueueTest, FullQueueMakesTheWriterWait) {
  EventQueue queue;
  auto ctx = base::Context::background();
  ASSERT_TRUE(queue.push(ctx, errorEvent("first")));
  auto second =
      std::async(std::launch::async, [&] { return queue.push(ctx, errorEvent("second")); });
  // A timeout here means the writer is still blocked after 50 ms, as "first" fills the slot; the
  // pop below frees it.
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(queue.pop()->GetErr().message(), "first");
  EXPECT_TRUE(second.get());
  EXPECT_EQ(queue.pop()->GetErr().message(), "second");
}

TEST(EventQueueTest, WaitingWriterGivesUp) {
  struct Case {
    std::string name;
    std::function<void(EventQueue&, const base::CancelFunc&)> stop;
    // Cancelling leaves the queued event in place, while abandon() drops it.
    bool firstStillThere;
  };
  for (const Case& c : std::vector<Case>{
           {"context ends", [](EventQueue&, const base::CancelFunc&cancel) { cancel(); }, true},
           {"reader abandons", [](EventQueue&q, const base::CancelFunc&) { q.abandon(); }, false},
       }) {
    SCOPED_TRACE(c.name);
    EventQueue queue;
    auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
    ASSERT_TRUE(queue.push(ctx, errorEvent("first")));
    auto second = std::async(std::launch::async,
                             [&, ctx = ctx] { return queue.push(ctx, errorEvent("second")); });
    // Gives the writer time to start waiting. The outcome does not depend on it: a push that
    // begins after the stop fails as well.
    std::this_thread::sleep_for(20ms);
    c.stop(queue, cancel);
    EXPECT_FALSE(second.get());
    // Without this, the second pop() in the cancelled case would wait for ever on an empty, open
    // queue.
    queue.close();
    auto first = queue.pop();
    EXPECT_EQ(first.has_value(), c.firstStillThere);
    EXPECT_FALSE(queue.pop());
    cancel();
  }
}

TEST(EventQueueTest, EndedContextDoesNotStopAPushThatHasRoom) {
  EventQueue queue;
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  cancel();
  EXPECT_TRUE(queue.push(ctx, errorEvent("last words")));
  // The slot is full and the context has already ended, so this returns at once instead of
  // blocking.
  EXPECT_FALSE(queue.push(ctx, errorEvent("no room")));
  EXPECT_EQ(queue.pop()->GetErr().message(), "last words");
}

}  // namespace
}  // namespace tamberly::client
