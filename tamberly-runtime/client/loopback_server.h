// A cpp-httplib server on 127.0.0.1 with an ephemeral port, for the
// transport's tests. Handlers run on the server's threads.
#pragma once

#include "pkg/base/testing/httplib.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace tamberly::client::testing {

class LoopbackServer {
 public:
  LoopbackServer() {
    // One request per connection, so stopping never waits on an idle keep-alive.
    server.set_keep_alive_max_count(1);
  }
  ~LoopbackServer() { stop(); }

  void start() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop() {
    released = true;  // lets handlers that hold a response open finish
    if (thread_.joinable()) {
      server.stop();
      thread_.join();
    }
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Waits, up to 10 s, until released is set (or the server stops).
  void holdUntilReleased() const {
    for (int i = 0; i < 2000 && !released; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  httplib::Server server;
  std::atomic<bool> released{false};

 private:
  int port_ = 0;
  std::jthread thread_;
};

}  // namespace tamberly::client::testing
