/*
 * Thin POSIX wrappers; close-on-exec is set in the socket call itself, so a concurrent fork and
 * exec cannot slip between.
 */
#include <sys/socket.h>
#include <unistd.h>

#include "pkg/base/http_socket.h"

namespace base {

curl_socket_t openPrivateSocket(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

void shutdownSocket(curl_socket_t socket) { ::shutdown(socket, SHUT_RDWR); }

int closeSocket(curl_socket_t socket) { return ::close(socket); }

}  // namespace base
