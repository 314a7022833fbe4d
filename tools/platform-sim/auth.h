// Verification of v1 request signatures: the signature is recomputed from
// the request as received, with the secret looked up by the key identifier,
// and compared in constant time. Every refusal has a verdict; none of the
// texts here carries a key identifier or a secret.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/base/time.h"
#include "tools/platform-sim/keys.h"

namespace platformsim {

enum class Verdict {
  Ok,               // signed with a known key, everything matches
  Unsigned,         // the operation is not signed and was not checked
  Missing,          // no Authorization header
  Malformed,        // Authorization or X-Fhl-Date cannot be read
  UnknownKey,       // the key identifier is not in the store
  ServiceMismatch,  // the signed service is not the host's service
  RegionMismatch,   // the signed region is not the host's region
  DateSkew,         // the signing time is more than 15 minutes off the wall clock
  BadSignature,     // the recomputed signature differs
};

// "ok", "unsigned", "missing", "malformed", "unknown-key",
// "service-mismatch", "region-mismatch", "date-skew", "bad-signature".
std::string_view verdictName(Verdict verdict);
// The message of the access-denied answer for a refusing verdict.
std::string_view verdictMessage(Verdict verdict);

// What verification needs of one received request.
struct ReceivedRequest {
  std::string_view method;         // "POST"
  std::string_view target;         // the request target as sent: escaped path and "?query"
  std::string_view hostHeader;     // the Host header's value
  std::string_view authorization;  // empty when absent
  std::string_view date;           // X-Fhl-Date, empty when absent
  std::string_view body;
  // From the route: the host's service word and region, and the operation.
  std::string_view service;
  std::string_view region;
  std::string_view resource;  // package-unique resource name ("Machine")
  std::string_view operation;
  // Any received header by name (letter case ignored), for the vendor
  // headers, which must carry exactly the values that were signed.
  std::function<std::optional<std::string>(std::string_view)> header;
};

struct AuthResult {
  Verdict verdict = Verdict::Missing;
  std::string profile;  // the profile of the key, when it was known
};

// Verifies one request against the store; `wallNow` is the instant the
// signing time is compared with. Safe from any thread.
AuthResult verifyRequest(const KeyStore& keys, const ReceivedRequest& request, const base::Time& wallNow);

}  // namespace platformsim
