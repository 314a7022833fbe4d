// RawHttpServer: a small HTTP/1.1 server on 127.0.0.1 for tests that must see
// or send exact bytes (header order and letter case, interim responses,
// servers that never answer). The handler gets a connection's first request
// as received and writes the raw answer; it may then read the next request
// of a kept-alive connection. The connection closes when the handler returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/base/testing/loopback_socket.h"

namespace base::testing {

class RawHttpServer;

class RawConnection {
 public:
  RawConnection(socket::Handle fd, RawHttpServer& server) : fd_(fd), server_(server) {}
  // Writes all bytes; false once the peer has gone.
  bool write(std::string_view bytes);
  // The next request on this connection, noted in requests() too; nullopt
  // once the peer has closed it.
  std::optional<std::string> nextRequest();
  // Keeps the connection open and silent until the server stops, like a
  // server that never answers (or never finishes its answer).
  void holdOpen();

 private:
  socket::Handle fd_;
  RawHttpServer& server_;
  std::string received_;  // read but not yet handed out
};

class RawHttpServer {
 public:
  // The request text is the head up to and including the blank line, then
  // the body as announced by Content-Length.
  using Handler = std::function<void(const std::string& request, RawConnection& connection)>;

  explicit RawHttpServer(Handler handler);
  // Stops accepting, wakes handlers blocked in waitForStop and joins them.
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path = "/") const;
  // Every request received so far, in arrival order.
  std::vector<std::string> requests() const;
  // Connections accepted and not yet closed.
  std::size_t openConnections() const;

 private:
  friend class RawConnection;
  void waitForStop();
  void acceptLoop();
  void serve(socket::Handle fd);

  Handler handler_;
  socket::Handle listenFd_ = socket::kNone;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<std::string> requests_;
  std::vector<socket::Handle> openFds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace base::testing
