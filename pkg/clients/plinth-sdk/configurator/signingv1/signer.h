// Request signing v1: vendor headers, a canonical form of the request, a
// signing key derived from the secret by an HMAC-SHA-256 chain over date,
// region and service, and the Authorization header. The service repeats the
// same computation, so every byte of the canonical texts is wire contract.
#pragma once

#include <string>
#include <string_view>

#include "pkg/base/http.h"
#include "pkg/base/log.h"
#include "pkg/base/result.h"
#include "pkg/base/time.h"
#include "pkg/clients/plinth-sdk/configurator/signingv1/credentials.h"
#include "pkg/clients/plinth-sdk/configurator/signingv1/hashing.h"

namespace tamberly::client {
class Operation;
}

namespace plinth::signingv1 {

// The lowercase hex signature of one request.
struct Signature {
  std::string Digest;
};

// Where a request goes in the schema: the resource's package-unique name
// ("Machine", "MachineMetrics") and the operation's name ("List").
struct OperationName {
  std::string_view Resource;
  std::string_view Name;
};

// Signs `request` in place: sets its body to `body` (the bytes hashed are the
// bytes sent), the six vendor headers (X-Fhl-Date, -Service, -Resource,
// -Operation, -Region, -Content-Sha256 for the code "fhl"), the canonical
// raw query and Authorization. `time` is the signing instant and must be in
// UTC. Debug lines go to `logger`; they never carry the secret, a derived
// key or the key identifier. Never fails in practice; safe to call from
// several threads for different requests.
base::Result<Signature> SignHeaders(base::StructuredLogger& logger, std::string_view vendorCode,
                                    std::string_view serviceName, const Credentials& credentials,
                                    std::string_view region, base::Request& request, std::string_view body,
                                    const tamberly::client::Operation& operation, const base::Time& time);

// The same, for a resource and operation given by name.
base::Result<Signature> SignHeaders(base::StructuredLogger& logger, std::string_view vendorCode,
                                    std::string_view serviceName, const Credentials& credentials,
                                    std::string_view region, base::Request& request, std::string_view body,
                                    OperationName operation, const base::Time& time);

// YYYYMMDD of the time in its own offset.
std::string formatShortTime(const base::Time& time);
// YYYYMMDDTHHMMSS of the time in its own offset, then a literal "Z".
std::string formatTime(const base::Time& time);
// "<YYYYMMDD>/<region>/<service>/<code>1_request".
std::string buildSigningScope(std::string_view vendorCode, std::string_view region, std::string_view service,
                              const base::Time& time);
// The signing key: HMAC chain from "<code>1" + secret over date, region,
// service and "<code>1_request".
Digest deriveSigningKey(std::string_view vendorCode, std::string_view secret, const base::Time& time,
                        std::string_view region, std::string_view service);

}  // namespace plinth::signingv1
