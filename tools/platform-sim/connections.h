// Counts the TLS connections the server accepted, per server name: how many
// connections completed a handshake, how many of those were full handshakes
// and how many resumed an earlier session. Tests read it to see whether a
// client keeps its connections. Safe from any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

using SSL_CTX = struct ssl_ctx_st;

namespace platformsim {

class ConnectionCounter {
 public:
  // Installs the counting callback on a server context; the counter must
  // outlive it.
  bool attach(SSL_CTX* ctx);

  // {"<server name>": {"connections", "handshakes", "resumed"}}; a client
  // that sent no server name counts under "".
  nlohmann::ordered_json toJSON() const;
  void clear();

  // Called once per connection whose handshake completed.
  void count(const std::string& serverName, bool resumed);

 private:
  struct Counts {
    long connections = 0;
    long handshakes = 0;
    long resumed = 0;
  };
  mutable std::mutex mu_;
  std::map<std::string, Counts> hosts_;
};

}  // namespace platformsim
