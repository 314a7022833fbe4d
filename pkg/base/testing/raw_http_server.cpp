/*
 * Serves raw HTTP with one accepting thread and a worker thread per connection. A worker cuts the
 * first request out of the buffered bytes, logs it and passes it to the handler. One mutex guards
 * the log, the open handles and the worker list; the destructor shuts the connections down before
 * joining, so blocked receives return.
 */
#include "pkg/base/testing/raw_http_server.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace base::testing {
namespace {

// The Content-Length of a request head, 0 when there is none.
std::size_t contentLength(const std::string& head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of the searched text: CRLF, 14 letters and hyphen, and the colon. stoul skips
  // the space after it and stops at the line's end.
  return std::stoul(lower.substr(at + 17));
}

}  // namespace

bool RawConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const long n = socket::sendSome(fd_, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> RawConnection::nextRequest() {
  std::size_t headEnd = std::string::npos;
  std::size_t wanted = 0;
  char chunk[16 * 1024];
  while (true) {
    if (headEnd == std::string::npos) {
      headEnd = received_.find("\r\n\r\n");
      // For "GET / HTTP/1.1", "Content-Length: 5" and the body "hello", headEnd is 33 and wanted
      // is 33 + 4 + 5 = 42.
      if (headEnd != std::string::npos) wanted = headEnd + 4 + contentLength(received_.substr(0, headEnd + 2));
    }
    if (headEnd != std::string::npos && received_.size() >= wanted) break;
    const long n = socket::receiveSome(fd_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    received_.append(chunk, static_cast<std::size_t>(n));
  }
  std::string request = received_.substr(0, wanted);
  // Bytes past this request stay buffered as the start of the next one.
  received_.erase(0, wanted);
  std::lock_guard lock(server_.mutex_);
  server_.requests_.push_back(request);
  return request;
}

void RawConnection::holdOpen() { server_.waitForStop(); }

RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = socket::listenOnLoopback(port_);
  if (listenFd_ == socket::kNone) throw std::runtime_error("raw server: could not listen on loopback");
  acceptor_ = std::thread([this] { acceptLoop(); });
}

RawHttpServer::~RawHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Workers erase a handle under this same mutex before closing it, so no closed handle is shut
    // down here.
    for (socket::Handle fd : openFds_) socket::shutdownBoth(fd);
  }
  stopped_.notify_all();
  // The acceptor goes first because it adds to workers_. The mutex is free by now, as workers need
  // it to finish.
  acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  socket::close(listenFd_);
}

std::string RawHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RawHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t RawHttpServer::openConnections() const {
  std::lock_guard lock(mutex_);
  return openFds_.size();
}

void RawHttpServer::waitForStop() {
  std::unique_lock lock(mutex_);
  stopped_.wait(lock, [this] { return stopping_.load(); });
}

void RawHttpServer::acceptLoop() {
  while (!stopping_) {
    // The 20 ms limit lets the loop notice stopping_ when nobody connects.
    const socket::Handle fd = socket::acceptWithin(listenFd_, 20);
    if (fd == socket::kNone) continue;
    std::lock_guard lock(mutex_);
    // The destructor may have run its shutdown pass since the loop test; a connection added now
    // would miss it.
    if (stopping_) {
      socket::close(fd);
      break;
    }
    openFds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void RawHttpServer::serve(socket::Handle fd) {
  RawConnection connection(fd, *this);
  if (auto request = connection.nextRequest()) handler_(*request, connection);
  std::lock_guard lock(mutex_);
  std::erase(openFds_, fd);
  socket::shutdownBoth(fd);
  socket::close(fd);
}

}  // namespace base::testing
