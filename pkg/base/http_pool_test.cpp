// Connection reuse: one client keeps connections alive per host, serves
// concurrent callers over them, drops idle ones on request, and never sends
// a request twice when a reused connection dies under it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "pkg/base/http.h"
#include "pkg/base/testing/httplib_server.h"
#include "pkg/base/testing/raw_http_server.h"

namespace base {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::RawConnection;
using testing::RawHttpServer;

// A loopback server that notes the client port of every request: one port
// is one TCP connection.
class CountingServer {
 public:
  CountingServer() {
    server_.server().set_keep_alive_max_count(1000);
    server_.server().Post("/api/Machine/List",
                          [this](const httplib::Request& req, httplib::Response& res) {
                            note(req);
                            res.set_content(req.body, "application/json");
                          });
    // A streamed answer: one line at once, the end once release() is called.
    server_.server().Get("/api/Issue/Watch", [this](const httplib::Request& req,
                                                    httplib::Response& res) {
      note(req);
      res.set_chunked_content_provider(
          "application/json", [this, first = true](std::size_t, httplib::DataSink& sink) mutable {
            if (std::exchange(first, false)) return sink.write("{}\n", 3);
            if (released_ || server_.stopping()) {
              sink.done();
              return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return true;
          });
    });
    server_.start();
  }
  std::string url() const { return server_.url("/api/Machine/List"); }
  std::string watchUrl() const { return server_.url("/api/Issue/Watch"); }
  void release() { released_ = true; }
  std::size_t connections() const {
    std::lock_guard lock(mutex_);
    return ports_.size();
  }
  int requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void note(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    ports_.insert(req.remote_port);
    ++requests_;
  }

  mutable std::mutex mutex_;
  std::set<int> ports_;
  int requests_ = 0;
  std::atomic<bool> released_{false};
  LoopbackServer<> server_;
};

Result<std::string> post(HttpClient& client, const std::string& url, const std::string& body) {
  Request request;
  request.method = "POST";
  request.url = Url::parse(url).value();
  request.body = body;
  auto response = client.send(Context::background(), request);
  if (!response) return fail(response.error());
  return readAll(*response->body);
}

TEST(HttpPoolTest, SequentialCallsShareOneConnectionUntilIdleOnesAreClosed) {
  CountingServer server;
  auto client = newCurlClient();
  for (int i = 0; i < 10; ++i) {
    auto body = post(*client, server.url(), "call " + std::to_string(i));
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, "call " + std::to_string(i));
  }
  EXPECT_EQ(server.connections(), 1u);

  client->closeIdleConnections();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(post(*client, server.url(), "after"));
  EXPECT_EQ(server.connections(), 2u);
  EXPECT_EQ(server.requests(), 13);
}

// Idle connections dropped while a call runs: that call goes on, calls made
// meanwhile connect afresh, and once it has ended calls share one connection
// again.
TEST(HttpPoolTest, PoolingComesBackOnceTheCallRunningAtACloseHasEnded) {
  CountingServer server;
  auto client = newCurlClient();
  Request watch;
  watch.url = Url::parse(server.watchUrl()).value();
  auto running = client->send(Context::background(), watch);
  ASSERT_TRUE(running) << running.error().message();
  ASSERT_TRUE(post(*client, server.url(), "idle"));  // leaves its connection in the pool
  ASSERT_EQ(server.connections(), 2u);

  client->closeIdleConnections();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(post(*client, server.url(), "meanwhile"));
  EXPECT_EQ(server.connections(), 4u)
      << "each call while the close waits for the running one connects afresh";

  server.release();
  auto rest = readAll(*running->body);
  ASSERT_TRUE(rest) << rest.error().message();
  EXPECT_EQ(*rest, "{}\n");
  for (int i = 0; i < 3; ++i) {
    auto body = post(*client, server.url(), "after " + std::to_string(i));
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, "after " + std::to_string(i));
  }
  EXPECT_EQ(server.connections(), 5u) << "the calls after it share one connection";
  EXPECT_EQ(server.requests(), 7);
}

TEST(HttpPoolTest, ClientsDoNotShareConnections) {
  CountingServer server;
  auto first = newCurlClient();
  auto second = newCurlClient();
  ASSERT_TRUE(post(*first, server.url(), "a"));
  ASSERT_TRUE(post(*second, server.url(), "b"));
  ASSERT_TRUE(post(*first, server.url(), "c"));
  EXPECT_EQ(server.connections(), 2u);
}

TEST(HttpPoolTest, ConcurrentCallersEachGetTheirOwnAnswer) {
  CountingServer server;
  auto client = newCurlClient();
  constexpr int kThreads = 6;
  constexpr int kCalls = 15;
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::string body = std::to_string(t) + "/" + std::to_string(i) + std::string(t * 1000 + i, 'x');
        auto answer = post(*client, server.url(), body);
        if (answer && *answer == body) ++right;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(right.load(), kThreads * kCalls);
  // Connections are reused: never more than one per concurrent caller.
  EXPECT_LE(server.connections(), static_cast<std::size_t>(kThreads));
}

TEST(HttpPoolTest, ARequestIsNeverSentTwice) {
  // The first call leaves its connection in the pool; the server then closes
  // it, before or after reading the second call's whole request.
  const struct {
    std::string name;
    bool readsTheNextRequest;
    std::optional<std::string> answer;  // of the second call; none: it fails
  } cases[] = {
      {"closed after the request was read", true, std::nullopt},
      {"closed while idle", false, "fresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> connections{0};
    RawHttpServer server([&](const std::string&, RawConnection& connection) {
      if (connections++ > 0) {
        connection.write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh");
        return;
      }
      connection.write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
      if (c.readsTheNextRequest) connection.nextRequest();
    });
    auto client = newCurlClient();
    const std::string url = server.url("/api/Machine/Start");
    ASSERT_EQ(post(*client, url, R"({"machineId":"m-1"})").value(), "first");
    if (!c.readsTheNextRequest) {
      // Until the server has closed it the connection looks alive.
      for (int i = 0; i < 500 && server.openConnections() > 0; ++i) std::this_thread::sleep_for(10ms);
      ASSERT_EQ(server.openConnections(), 0u);
    }

    auto second = post(*client, url, R"({"machineId":"m-2"})");
    if (c.answer) {
      ASSERT_TRUE(second) << second.error().message();
      EXPECT_EQ(*second, *c.answer);
    } else {
      EXPECT_FALSE(second) << "answered " << *second;
      if (!second) {
        EXPECT_EQ(second.error().message(),
                  "Post \"" + url + "\": http: the server closed the connection without a response");
      }
    }
    const auto requests = server.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const std::string& r) { return r.ends_with(R"({"machineId":"m-2"})"); }),
              1);
  }
}

TEST(HttpPoolTest, DestroyingTheClientEndsItsOpenTransfers) {
  LoopbackServer<> server;
  server.server().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
      if (server.stopping()) return false;
      const std::string chunk(16 * 1024, 'x');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  server.start();
  auto client = newCurlClient();
  Request request;
  request.url = Url::parse(server.url("/endless")).value();
  auto response = client->send(Context::background(), request);
  ASSERT_TRUE(response) << response.error().message();
  client.reset();  // stops the driver thread while the body is unread
  std::string bytes;
  char buffer[64 * 1024];
  Result<std::size_t> n = 0;
  while ((n = response->body->read(buffer)) && *n > 0) bytes.append(buffer, *n);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "http: the client was closed");
  EXPECT_LE(bytes.size(), 2u * 1024 * 1024);  // what was buffered or in flight, no more
}

}  // namespace
}  // namespace base
