// LoopbackServer: a cpp-httplib server (plain or TLS) on 127.0.0.1, served
// from a thread of its own for the lifetime of one test. Register handlers
// on server() before start(). Handlers that wait or stream without end must
// give up once stopping() is true, so the destructor can join them.
#pragma once

#include "pkg/base/testing/httplib.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace base::testing {

template <class Server = httplib::Server>
class LoopbackServer {
 public:
  template <class... Args>
  explicit LoopbackServer(Args&&... args) : server_(std::forward<Args>(args)...) {}
  ~LoopbackServer() {
    stopping_ = true;
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  Server& server() { return server_; }

  void start() {
    // Without it a kept-alive connection waits for the client's delayed ACK
    // between the response's head and body; production servers set it too.
    server_.set_tcp_nodelay(true);
    // A worker waits this long on a kept-alive idle connection before it
    // sees stop(): clients pool connections, so keep the teardown short.
    server_.set_keep_alive_timeout(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server: could not bind to loopback");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only works once the loop runs.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  bool stopping() const { return stopping_; }
  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  Server server_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  std::thread thread_;
};

}  // namespace base::testing
