/*
 * Implements the socket calls on Winsock. SOCKET values travel as Handle, with INVALID_SOCKET
 * mapped to kNone. Listening comes first, as that is where Winsock is started; the other calls
 * rely on it.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "pkg/base/testing/loopback_socket.h"

namespace base::testing::socket {
namespace {

SOCKET native(Handle socket) { return static_cast<SOCKET>(socket); }
Handle handle(SOCKET socket) { return socket == INVALID_SOCKET ? kNone : static_cast<Handle>(socket); }

// Winsock is ready before the first socket of the process, whoever makes it.
void startWinsock() {
  // A static local is initialised once, even if several threads arrive together, so later calls
  // skip WSAStartup.
  static const int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  (void)started;
}

}  // namespace

Handle listenOnLoopback(int& port) {
  startWinsock();
  // WSASocketW can refuse handle inheritance at creation, so a child process does not keep the
  // listener open.
  const SOCKET listener = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  // Port 0 asks for a free port, which getsockname reads back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (listener == INVALID_SOCKET || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener != INVALID_SOCKET) ::closesocket(listener);
    return kNone;
  }
  port = ntohs(address.sin_port);
  return handle(listener);
}

Handle acceptWithin(Handle listener, int timeoutMs) {
  WSAPOLLFD waiting{native(listener), POLLRDNORM, 0};
  // Both a timeout (0) and SOCKET_ERROR (-1) give kNone.
  if (::WSAPoll(&waiting, 1, timeoutMs) <= 0) return kNone;
  return handle(::accept(native(listener), nullptr, nullptr));
}

long sendSome(Handle socket, const char* data, std::size_t size) {
  // Winsock takes the length as an int, so size must fit in one. A failure returns SOCKET_ERROR,
  // -1, which callers see as a lost connection.
  return ::send(native(socket), data, static_cast<int>(size), 0);
}

long receiveSome(Handle socket, char* data, std::size_t size) {
  return ::recv(native(socket), data, static_cast<int>(size), 0);
}

void shutdownBoth(Handle socket) { ::shutdown(native(socket), SD_BOTH); }

void close(Handle socket) { ::closesocket(native(socket)); }

}  // namespace base::testing::socket
