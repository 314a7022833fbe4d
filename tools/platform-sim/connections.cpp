/*
 * Counts TLS handshakes through OpenSSL's info callback. attach() stores the counter in an
 * extra-data slot of the context; onInfo() fetches it from there when a handshake ends and passes
 * the server name and the resumption flag to count(). A second slot, on the connection, keeps it
 * from being counted twice. Handshakes and readers share hosts_ under mu_.
 */
#include "tools/platform-sim/connections.h"

#include <nlohmann/json.hpp>

#include <openssl/ssl.h>

namespace platformsim {
namespace {

// Where the counter hangs on a context, and the mark of a connection
// already counted: with TLS 1.3 the "handshake done" callback also fires
// when the server sends session tickets after the handshake.
int counterIndex() {
  // The slot is reserved once per process and shared by all contexts; a negative index means
  // OpenSSL could not reserve it, which attach() checks.
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int countedIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void onInfo(const SSL* ssl, int where, int /*ret*/) {
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
  SSL* mutableSsl = const_cast<SSL*>(ssl);
  if (SSL_get_ex_data(mutableSsl, countedIndex()) != nullptr) return;
  // Only the address matters: any non-null value in the slot marks the connection.
  static int marker = 1;
  SSL_set_ex_data(mutableSsl, countedIndex(), &marker);
  auto* counter = static_cast<ConnectionCounter*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), counterIndex()));
  if (counter == nullptr) return;
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  counter->count(name == nullptr ? std::string() : std::string(name), SSL_session_reused(ssl) == 1);
}

}  // namespace

bool ConnectionCounter::attach(SSL_CTX* ctx) {
  if (counterIndex() < 0 || countedIndex() < 0) return false;
  if (SSL_CTX_set_ex_data(ctx, counterIndex(), this) != 1) return false;
  SSL_CTX_set_info_callback(ctx, &onInfo);
  return true;
}

void ConnectionCounter::count(const std::string& serverName, bool resumed) {
  std::lock_guard lock(mu_);
  // A new name starts with zeros. Each call raises exactly one of resumed and handshakes, so the
  // two add up to connections.
  Counts& counts = hosts_[serverName];
  ++counts.connections;
  if (resumed) {
    ++counts.resumed;
  } else {
    ++counts.handshakes;
  }
}

nlohmann::ordered_json ConnectionCounter::toJSON() const {
  std::lock_guard lock(mu_);
  auto out = nlohmann::ordered_json::object();
  for (const auto& [name, counts] : hosts_) {
    out[name] = {{"connections", counts.connections}, {"handshakes", counts.handshakes}, {"resumed", counts.resumed}};
  }
  return out;
}

void ConnectionCounter::clear() {
  std::lock_guard lock(mu_);
  hosts_.clear();
}

}  // namespace platformsim
