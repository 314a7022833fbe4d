/*
 * Thin Winsock wrappers; non-inheritance is fixed at creation, and the overlapped flag matches
 * what plain socket() would give.
 */
#include <winsock2.h>

#include "pkg/base/http_socket.h"

namespace base {

curl_socket_t openPrivateSocket(int family, int type, int protocol) {
  return ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

void shutdownSocket(curl_socket_t socket) { ::shutdown(socket, SD_BOTH); }

int closeSocket(curl_socket_t socket) { return ::closesocket(socket); }

}  // namespace base
