/*
 * Implements the socket calls on POSIX descriptors. A negative descriptor becomes kNone, so
 * callers test one failure value on either platform. The listener goes to acceptWithin, whose
 * connections go to the send and receive calls.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pkg/base/testing/loopback_socket.h"

namespace base::testing::socket {
namespace {

int fd(Handle socket) { return static_cast<int>(socket); }
Handle handle(int fd) { return fd < 0 ? kNone : static_cast<Handle>(fd); }

}  // namespace

Handle listenOnLoopback(int& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind picks a free one; getsockname then writes the chosen port back into
  // this struct.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) ::close(listener);
    return kNone;
  }
  port = ntohs(address.sin_port);
  return handle(listener);
}

Handle acceptWithin(Handle listener, int timeoutMs) {
  pollfd waiting{fd(listener), POLLIN, 0};
  // A timeout (0) and a poll error (-1) both end as kNone.
  if (::poll(&waiting, 1, timeoutMs) <= 0) return kNone;
  return handle(::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC));
}

long sendSome(Handle socket, const char* data, std::size_t size) {
  // MSG_NOSIGNAL makes sending to a closed connection return -1 rather than raise SIGPIPE, which
  // would end the test process.
  return static_cast<long>(::send(fd(socket), data, size, MSG_NOSIGNAL));
}

long receiveSome(Handle socket, char* data, std::size_t size) {
  return static_cast<long>(::recv(fd(socket), data, size, 0));
}

void shutdownBoth(Handle socket) { ::shutdown(fd(socket), SHUT_RDWR); }

void close(Handle socket) { ::close(fd(socket)); }

}  // namespace base::testing::socket
