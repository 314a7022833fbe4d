// The sockets the libcurl client opens for itself, per platform
// (http_socket_unix.cpp, http_socket_windows.cpp).
#pragma once

#include <curl/curl.h>

namespace base {

// A socket that programs this one starts do not inherit.
curl_socket_t openPrivateSocket(int family, int type, int protocol);
// Ends both directions at once: a transfer waiting on it sees it close.
void shutdownSocket(curl_socket_t socket);
int closeSocket(curl_socket_t socket);

}  // namespace base
