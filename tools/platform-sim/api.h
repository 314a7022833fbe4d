// The services' front door: routes "POST /api/<Resource>/<Operation>" on
// "<service>.<region>.localhost" to the service's schema, verifies the
// signature of signed operations, applies injected faults, checks the
// media type, decodes the input with the generated record and answers with
// the output record, a problem record or the built-in `err` record. Every
// request is logged (without secrets) and recorded for the control endpoint.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tools/platform-sim/account.h"
#include "tools/platform-sim/clock.h"
#include "tools/platform-sim/faults.h"
#include "tools/platform-sim/keys.h"
#include "tools/platform-sim/reply.h"
#include "tools/platform-sim/request_log.h"

namespace platformsim {

struct ApiRequest {
  std::string method;
  std::string target;       // escaped path and query, as sent
  std::string hostHeader;   // Host, with the port
  std::string contentType;
  std::string authorization;
  std::string date;         // X-Fhl-Date
  std::string body;
  // Any header by name (letter case ignored).
  std::function<std::optional<std::string>(std::string_view)> header;
};

// The service word and region of a service host name (without the port),
// or false when the name is not "<service>.<region>.localhost".
bool parseServiceHost(std::string_view hostname, std::string& service, std::string& region);

class Api {
 public:
  Api(Account& account, const KeyStore& keys, Faults& faults, RequestLog& log)
      : account_(account), keys_(keys), faults_(faults), log_(log) {}

  // Answers one request; may sleep for a latency fault. Thread-safe.
  Reply handle(const ApiRequest& request);

 private:
  Reply route(const ApiRequest& request, RequestRecord& record);

  Account& account_;
  const KeyStore& keys_;
  Faults& faults_;
  RequestLog& log_;
};

}  // namespace platformsim
