// The pipe channel's queue to a peer that has stopped reading, and its end.
#include "apps/desktop/shell/win32/pipe_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace desktop::shell::win32 {
namespace {

using namespace std::chrono_literals;

// A message whose line is exactly `bytes` long, its newline included.
json lineOf(std::size_t bytes) { return json(std::string(bytes - 3, 'x')); }

// Two anonymous pipes: this side's ends for a channel, the peer's for the test.
struct PipePair {
  HANDLE ourRead = nullptr, ourWrite = nullptr, peerRead = nullptr, peerWrite = nullptr;
  PipePair() {
    CreatePipe(&peerRead, &ourWrite, nullptr, 64 * 1024);
    CreatePipe(&ourRead, &peerWrite, nullptr, 64 * 1024);
  }
  ~PipePair() {
    for (HANDLE h : {peerRead, peerWrite}) {
      if (h != nullptr) CloseHandle(h);
    }
  }
  void closePeer() {
    CloseHandle(std::exchange(peerRead, nullptr));
    CloseHandle(std::exchange(peerWrite, nullptr));
  }
};

bool pumpUntil(UiLoop& loop, const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  return loop.runUntil(done, timeout);
}

TEST(PipeChannel, AQueueOverItsLimitClosesTheChannel) {
  constexpr std::size_t kLimit = 4u << 20;
  const struct {
    const char* what;
    std::size_t queued;
    bool open;
  } rows[] = {
      {"exactly at the limit", kLimit, true},
      {"one byte over", kLimit + 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    UiLoop loop;
    PipePair pipes;
    std::optional<std::string> closed;
    PipeChannel channel(pipes.ourRead, pipes.ourWrite, loop.poster(), [](json) {},
                        [&](const std::string& why) { closed = why; }, kLimit);
    // The peer never reads: the writer's first WriteFile never completes,
    // so every byte sent stays queued.
    std::size_t left = row.queued - 2;
    while (left > 0) {
      std::size_t n = std::min<std::size_t>(left, 1u << 20);
      if (left - n != 0 && left - n < 3) n -= 3;
      ASSERT_TRUE(channel.send(lineOf(n)));
      left -= n;
    }
    ASSERT_TRUE(channel.isOpen());
    ASSERT_EQ(channel.queuedBytes(), row.queued - 2);
    EXPECT_TRUE(channel.send(json(0)));
    EXPECT_EQ(channel.isOpen(), row.open);
    if (row.open) {
      EXPECT_EQ(channel.queuedBytes(), row.queued);
      EXPECT_FALSE(closed);
    } else {
      EXPECT_EQ(closed.value_or("still open"), "the other process stopped reading");
    }
  }
}

TEST(PipeChannel, ALineLongerThanThePeerReadsIsNotQueued) {
  UiLoop loop;
  PipePair pipes;
  PipeChannel channel(pipes.ourRead, pipes.ourWrite, loop.poster(), [](json) {}, [](const std::string&) {});
  EXPECT_FALSE(channel.send(lineOf(windowproto::kMaxMessageBytes + 2)));
  EXPECT_EQ(channel.queuedBytes(), 0u);
  EXPECT_TRUE(channel.send(lineOf(windowproto::kMaxMessageBytes + 1)));
  EXPECT_TRUE(channel.isOpen());
}

// A handler that closes the channel ends what its read hands out.
TEST(PipeChannel, AChannelClosedByAHandlerHandsOutNoMore) {
  UiLoop loop;
  PipePair pipes;
  const std::string lines = windowproto::encode(json{{"type", "closing"}}) + windowproto::encode(json{{"type", "loaded"}});
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(pipes.peerWrite, lines.data(), static_cast<DWORD>(lines.size()), &n, nullptr));
  std::vector<std::string> got;
  PipeChannel* self = nullptr;
  PipeChannel channel(
      pipes.ourRead, pipes.ourWrite, loop.poster(),
      [&](json message) {
        got.emplace_back(windowproto::typeOf(message));
        self->close();
      },
      [](const std::string&) {});
  self = &channel;
  pumpUntil(loop, [&] { return !got.empty(); }, 5s);
  pumpUntil(loop, [] { return false; }, 200ms);
  EXPECT_EQ(got, std::vector<std::string>{"closing"});
}

// Messages cross both ways, in order, whatever the reads cut them into; a
// peer that goes away is told once; the threads end with the pipes.
TEST(PipeChannel, CarriesMessagesAndTellsWhenThePeerGoes) {
  const int threadsBefore = PipeChannel::liveThreads();
  {
    UiLoop loop;
    PipePair pipes;
    std::vector<json> got;
    std::vector<std::string> closed;
    PipeChannel channel(
        pipes.ourRead, pipes.ourWrite, loop.poster(), [&](json m) { got.push_back(std::move(m)); },
        [&](const std::string& why) { closed.push_back(why); });
    // One message cut in three writes, a second in the last one's tail.
    const std::string bytes = windowproto::encode(json{{"type", "a"}, {"n", 1}}) + windowproto::encode(json{{"type", "b"}});
    for (const auto& part : {bytes.substr(0, 5), bytes.substr(5, 7), bytes.substr(12)}) {
      DWORD n = 0;
      ASSERT_TRUE(WriteFile(pipes.peerWrite, part.data(), static_cast<DWORD>(part.size()), &n, nullptr));
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(pumpUntil(loop, [&] { return got.size() == 2; }));
    EXPECT_EQ(got, (std::vector<json>{{{"type", "a"}, {"n", 1}}, {{"type", "b"}}}));

    ASSERT_TRUE(channel.send(json{{"type", "c"}}));
    channel.flush(2s);
    EXPECT_EQ(channel.queuedBytes(), 0u);
    std::string line(64, '\0');
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(pipes.peerRead, line.data(), static_cast<DWORD>(line.size()), &n, nullptr));
    EXPECT_EQ(line.substr(0, n), "{\"type\":\"c\"}\n");

    pipes.closePeer();
    ASSERT_TRUE(pumpUntil(loop, [&] { return !closed.empty(); }));
    pumpUntil(loop, [] { return false; }, 200ms);
    EXPECT_EQ(closed, std::vector<std::string>{"the other process closed the connection"});
    EXPECT_FALSE(channel.isOpen());
  }
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (PipeChannel::liveThreads() > threadsBefore && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(PipeChannel::liveThreads(), threadsBefore) << "a channel's thread outlived its pipes";
}

// Closed from this side while the peer lives on, the channel's threads end
// all the same: their pipe calls are cancelled.
TEST(PipeChannel, ClosingEndsItsThreadsWhileThePeerLives) {
  const int threadsBefore = PipeChannel::liveThreads();
  UiLoop loop;
  PipePair pipes;
  {
    PipeChannel channel(pipes.ourRead, pipes.ourWrite, loop.poster(), [](json) {}, [](const std::string&) {});
    std::this_thread::sleep_for(100ms);  // the reader is in its ReadFile
  }
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (PipeChannel::liveThreads() > threadsBefore && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(PipeChannel::liveThreads(), threadsBefore);
  // And its ends are closed: the peer's write fails.
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(pipes.peerWrite, "x", 1, &n, nullptr));
}

}  // namespace
}  // namespace desktop::shell::win32
