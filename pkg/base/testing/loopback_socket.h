// The few socket calls of the raw test server, per platform
// (loopback_socket_unix.cpp, loopback_socket_windows.cpp). A socket is held as
// an integer wide enough for either platform's handle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base::testing::socket {

using Handle = std::uintptr_t;
inline constexpr Handle kNone = ~Handle{0};

// A listening TCP socket on 127.0.0.1 at a free port; kNone when that fails.
Handle listenOnLoopback(int& port);
// The next connection, or kNone when none arrived within `timeoutMs`.
Handle acceptWithin(Handle listener, int timeoutMs);
// Bytes sent or received; 0 or less once the connection is gone.
long sendSome(Handle socket, const char* data, std::size_t size);
long receiveSome(Handle socket, char* data, std::size_t size);
// Ends both directions: a blocked receive on it returns.
void shutdownBoth(Handle socket);
void close(Handle socket);

}  // namespace base::testing::socket
