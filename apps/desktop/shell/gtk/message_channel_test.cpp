// The channel's queue to a peer that has stopped reading.
#include "apps/desktop/shell/gtk/message_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace desktop::shell::gtk {
namespace {

// A message whose line is exactly `bytes` long, its newline included.
json lineOf(std::size_t bytes) { return json(std::string(bytes - 3, 'x')); }

TEST(MessageChannel, AQueueOverItsLimitClosesTheChannel) {
  // Small enough to fill quickly, larger than what the socket takes.
  constexpr std::size_t kLimit = 4u << 20;
  const struct {
    const char* what;
    std::size_t queued;  // bytes queued after the last send
    bool open;
  } rows[] = {
      {"exactly at the limit", kLimit, true},
      {"one byte over", kLimit + 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::optional<std::string> closed;
    {
      MessageChannel channel(
          fds[0], [](json) {}, [&](const std::string& why) { closed = why; }, kLimit);
      // The peer never reads: once the socket is full, the rest queues.
      while (channel.queuedBytes() == 0) ASSERT_TRUE(channel.send(lineOf(1u << 20)));
      // Lines the other side would read, up to two bytes short of the aim,
      // then a line of two ("0\n").
      std::size_t left = row.queued - 2 - channel.queuedBytes();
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
    ::close(fds[1]);
  }
}

// A handler that closes the channel ends what its read hands out: the
// messages behind it in the same read are not delivered.
TEST(MessageChannel, AChannelClosedByAHandlerHandsOutNoMore) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const std::string lines = windowproto::encode(json{{"type", "closing"}}) +
                            windowproto::encode(json{{"type", "loaded"}});
  ASSERT_EQ(::write(fds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  std::vector<std::string> got;
  MessageChannel* self = nullptr;
  MessageChannel channel(
      fds[0],
      [&](json message) {
        got.emplace_back(windowproto::typeOf(message));
        self->close();
      },
      [](const std::string&) {});
  self = &channel;
  for (int i = 0; i < 100 && got.empty(); ++i) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(got, std::vector<std::string>{"closing"});
  ::close(fds[1]);
}

}  // namespace
}  // namespace desktop::shell::gtk
