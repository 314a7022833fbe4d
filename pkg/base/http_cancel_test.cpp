// Cancellation of transfers: a context end must abort a transfer blocked in
// curl at once, not at curl's next timeout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "pkg/base/http.h"
#include "pkg/base/testing/get_request.h"
#include "pkg/base/testing/raw_http_server.h"

namespace base {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::RawHttpServer;
using testing::getRequest;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Cancels `cancel` after `delay` on a thread of its own and records when.
class DelayedCancel {
 public:
  DelayedCancel(CancelFunc cancel, Clock::duration delay)
      : thread_([this, cancel = std::move(cancel), delay] {
          std::this_thread::sleep_for(delay);
          at_ = Clock::now();
          cancel();
        }) {}
  ~DelayedCancel() { join(); }
  Clock::time_point at() {
    join();
    return at_;
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  Clock::time_point at_{};
  std::thread thread_;
};

class HttpCancelTest : public ::testing::Test {
 protected:
  // A server that reads the request and then says nothing.
  RawHttpServer silent_{[](const std::string&, RawConnection& c) { c.holdOpen(); }};
  // A server that starts the body and then says nothing more.
  RawHttpServer halfway_{[](const std::string&, RawConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello");
    c.holdOpen();
  }};
  std::shared_ptr<HttpClient> client_ = newCurlClient();
};

TEST_F(HttpCancelTest, CancelAbortsASendWaitingForAnswer) {
  constexpr int kRuns = 7;
  std::vector<double> latencies;
  for (int run = 0; run < kRuns; ++run) {
    auto [ctx, cancel] = Context::withCancel(Context::background());
    DelayedCancel canceller(cancel, 100ms);
    auto response = client_->send(ctx, getRequest(silent_.url("/api/Machine/List")));
    const auto returned = Clock::now();
    ASSERT_FALSE(response);
    EXPECT_TRUE(is<Canceled>(response.error()));
    EXPECT_EQ(response.error().message(), "Get \"" + silent_.url("/api/Machine/List") + "\": context canceled");
    const auto latency = returned - canceller.at();
    EXPECT_LT(latency, 500ms);  // generous for loaded or sanitized runs
    latencies.push_back(millis(latency));
  }
  // Every request had reached the server, so each cancel hit a waiting transfer.
  EXPECT_EQ(silent_.requests().size(), static_cast<std::size_t>(kRuns));
  std::sort(latencies.begin(), latencies.end());
  std::printf("cancel to send() return: median %.3f ms, max %.3f ms over %d runs\n", latencies[kRuns / 2],
              latencies.back(), kRuns);
  // Without the wake-up the transfer would notice only at curl's own next
  // tick, about 100 ms later; with it the abort takes about a millisecond.
  EXPECT_LT(latencies[kRuns / 2], 50.0);
}

TEST_F(HttpCancelTest, CancelAbortsABodyReadMidway) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  auto response = client_->send(ctx, getRequest(halfway_.url("/")));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(readAll(*response->body, 5).value(), "hello");
  DelayedCancel canceller(cancel, 100ms);
  char buffer[64];
  auto n = response->body->read(buffer);
  const auto latency = Clock::now() - canceller.at();
  ASSERT_FALSE(n);
  EXPECT_TRUE(is<Canceled>(n.error()));
  EXPECT_LT(latency, 500ms);  // generous for loaded or sanitized runs
  std::printf("cancel to read() return: %.3f ms\n", millis(latency));
  EXPECT_FALSE(response->body->read(buffer));  // it stays failed
}

TEST_F(HttpCancelTest, DeadlineEndsTheSend) {
  const auto start = Clock::now();
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 150ms);
  auto response = client_->send(ctx, getRequest(silent_.url("/")));
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(response);
  EXPECT_TRUE(is<DeadlineExceeded>(response.error()));
  EXPECT_GE(elapsed, 150ms);
  EXPECT_LT(elapsed, 650ms);
}

TEST_F(HttpCancelTest, AnEndedContextSendsNothing) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  auto response = client_->send(ctx, getRequest(silent_.url("/")));
  ASSERT_FALSE(response);
  EXPECT_TRUE(is<Canceled>(response.error()));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(silent_.requests().empty());
}

TEST_F(HttpCancelTest, BufferedBytesAreNotReadAfterTheEnd) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  auto response = client_->send(ctx, getRequest(halfway_.url("/")));
  ASSERT_TRUE(response) << response.error().message();
  cancel();
  char buffer[64];
  auto n = response->body->read(buffer);
  ASSERT_FALSE(n);
  EXPECT_TRUE(is<Canceled>(n.error()));
}

TEST_F(HttpCancelTest, CloseFromAnotherThreadEndsABlockedRead) {
  auto response = client_->send(Context::background(), getRequest(halfway_.url("/")));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(readAll(*response->body, 5).value(), "hello");
  Clock::time_point closedAt;
  std::thread closer([&] {
    std::this_thread::sleep_for(100ms);
    closedAt = Clock::now();
    response->body->close();
  });
  char buffer[64];
  auto n = response->body->read(buffer);
  const auto returned = Clock::now();
  closer.join();
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 0u);
  EXPECT_LT(returned - closedAt, 500ms);
}

}  // namespace
}  // namespace base
