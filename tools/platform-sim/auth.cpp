/*
 * Decides whether a request was signed with a known key for the service, region and operation it
 * reached. The Authorization header and signing time are parsed first, then the key is looked up
 * and the scope and clock skew are compared, so that common mistakes get a verdict of their own.
 * What remains is settled by signing the request again with the client library's signer and
 * comparing the results. The verdict then becomes a short name for the log and a message for the
 * denied reply.
 */
#include "tools/platform-sim/auth.h"

#include <openssl/crypto.h>

#include <chrono>
#include <optional>
#include <vector>

#include "pkg/base/http.h"
#include "pkg/base/log.h"
#include "pkg/clients/plinth-sdk/configurator/signingv1/signer.h"

namespace platformsim {
namespace {

constexpr std::string_view kVendorCode = "fhl";
constexpr std::string_view kAlgorithm = "FHL1-HMAC-SHA256";
constexpr std::string_view kRequestCode = "fhl1_request";
// The DateSkew message states this limit in words, so change both together.
constexpr auto kMaxSkew = std::chrono::minutes(15);

// Filled by position in parseAuthorization, so the order of the fields matters.
struct ParsedAuthorization {
  std::string keyId, date, region, service, terminator;
  std::string signedHeaders;
  std::string signature;
};

// Empty parts are kept ("a//b" gives "a", "" and "b"), which lets callers check exact counts. The
// parts are views into text and must not outlive it. sep must not be empty, or the loop would
// never end.
std::vector<std::string_view> split(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(sep);
    if (at == std::string_view::npos) {
      parts.push_back(text);
      return parts;
    }
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + sep.size());
  }
}

// True for empty text, so the caller checks the length itself.
bool isLowerHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "FHL1-HMAC-SHA256 Credential=<key>/<date>/<region>/<service>/fhl1_request,
// SignedHeaders=<names>, Signature=<64 hex>", exactly as the signer writes it.
std::optional<ParsedAuthorization> parseAuthorization(std::string_view value) {
  // The size test must precede the index, since a value that is only the algorithm name has no
  // character there.
  if (!value.starts_with(kAlgorithm) || value.size() <= kAlgorithm.size() || value[kAlgorithm.size()] != ' ') {
    return std::nullopt;
  }
  value.remove_prefix(kAlgorithm.size() + 1);
  const auto parts = split(value, ", ");
  if (parts.size() != 3) return std::nullopt;
  constexpr std::string_view cred = "Credential=", names = "SignedHeaders=", sig = "Signature=";
  if (!parts[0].starts_with(cred) || !parts[1].starts_with(names) || !parts[2].starts_with(sig)) return std::nullopt;
  const auto scope = split(parts[0].substr(cred.size()), "/");
  // A key id containing a slash would yield more parts and is refused here.
  if (scope.size() != 5) return std::nullopt;
  ParsedAuthorization out{std::string(scope[0]), std::string(scope[1]), std::string(scope[2]),
                          std::string(scope[3]), std::string(scope[4]), std::string(parts[1].substr(names.size())),
                          std::string(parts[2].substr(sig.size()))};
  // Only the key id and signature are checked for content. An empty date, region or service is
  // left to the comparisons in verifyRequest.
  if (out.keyId.empty() || out.signature.size() != 64 || !isLowerHex(out.signature)) return std::nullopt;
  return out;
}

// "YYYYMMDDTHHMMSSZ" as a UTC time.
std::optional<base::Time> parseSigningTime(std::string_view text) {
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return std::nullopt;
  // Checks only that digits stand where digits belong. Whether they form a real date and time is
  // left to the RFC 3339 parser, for which the separators are put in: "T090507Z" becomes
  // "T09:05:07Z".
  for (std::size_t i = 0; i < 15; ++i) {
    if (i != 8 && (text[i] < '0' || text[i] > '9')) return std::nullopt;
  }
  const std::string rfc = std::string(text.substr(0, 4)) + "-" + std::string(text.substr(4, 2)) + "-" +
                          std::string(text.substr(6, 2)) + "T" + std::string(text.substr(9, 2)) + ":" +
                          std::string(text.substr(11, 2)) + ":" + std::string(text.substr(13, 2)) + "Z";
  auto parsed = base::Time::parseRFC3339(rfc);
  if (!parsed) return std::nullopt;
  return *parsed;
}

bool listsHost(std::string_view signedHeaders) {
  for (std::string_view name : split(signedHeaders, ";")) {
    // Compares whole names, so "x-host" does not count.
    if (name == "host") return true;
  }
  return false;
}

}  // namespace

std::string_view verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok: return "ok";
    case Verdict::Unsigned: return "unsigned";
    case Verdict::Missing: return "missing";
    case Verdict::Malformed: return "malformed";
    case Verdict::UnknownKey: return "unknown-key";
    case Verdict::ServiceMismatch: return "service-mismatch";
    case Verdict::RegionMismatch: return "region-mismatch";
    case Verdict::DateSkew: return "date-skew";
    case Verdict::BadSignature: return "bad-signature";
  }
  return "unknown";
}

std::string_view verdictMessage(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok:
    // Empty because neither verdict leads to a denied reply.
    case Verdict::Unsigned: return "";
    case Verdict::Missing: return "access denied: the request is not signed";
    case Verdict::Malformed: return "access denied: the request signature is malformed";
    case Verdict::UnknownKey: return "access denied: the access key is not known";
    case Verdict::ServiceMismatch: return "access denied: the signature is for another service";
    case Verdict::RegionMismatch: return "access denied: the signature is for another region";
    case Verdict::DateSkew: return "access denied: the request time is more than 15 minutes off";
    case Verdict::BadSignature: return "access denied: the request signature does not match";
  }
  return "access denied";
}

// The first failing check decides the verdict, so the order matters. Until the key is found the
// profile is empty; after that even a refusal carries it, so the log can show whose key was used.
AuthResult verifyRequest(const KeyStore& keys, const ReceivedRequest& request, const base::Time& wallNow) {
  if (request.authorization.empty()) return {Verdict::Missing, {}};
  const auto auth = parseAuthorization(request.authorization);
  const auto signedAt = parseSigningTime(request.date);
  if (!auth || !signedAt || auth->terminator != kRequestCode) return {Verdict::Malformed, {}};
  const AccessKey* key = keys.find(auth->keyId);
  if (key == nullptr) return {Verdict::UnknownKey, {}};
  AuthResult result{Verdict::Ok, key->profile};
  if (auth->service != request.service) return {Verdict::ServiceMismatch, key->profile};
  if (auth->region != request.region) return {Verdict::RegionMismatch, key->profile};
  // Subtracts the earlier time from the later, so a clock running ahead counts like one running
  // behind. Exactly 15 minutes still passes.
  const auto skew = wallNow > *signedAt ? wallNow - *signedAt : *signedAt - wallNow;
  if (skew > kMaxSkew) return {Verdict::DateSkew, key->profile};
  // The day in the credential scope must be that of the signing time, or the header contradicts
  // itself.
  if (auth->date != plinth::signingv1::formatShortTime(*signedAt)) return {Verdict::Malformed, key->profile};

  // Recompute with the signer itself: the vendor headers it sets come from
  // the route and the host, so a request signed for anything else differs.
  base::Request again;
  again.method = std::string(request.method);
  const auto q = request.target.find('?');
  again.url.path = std::string(request.target.substr(0, q));
  if (q != std::string_view::npos) again.url.rawQuery = std::string(request.target.substr(q + 1));
  // Host is set, port included, only if the client listed it, so that both signatures cover the
  // same headers.
  if (listsHost(auth->signedHeaders)) again.headers.set("Host", std::string(request.hostHeader));
  const plinth::signingv1::Credentials credentials{key->keyId, key->secret};
  auto logger = base::discardLogger();
  // Signs with the client's time, not the current one, which would give a different signature. The
  // results land in again.headers, which is read below.
  auto signature = plinth::signingv1::SignHeaders(*logger, kVendorCode, request.service, credentials,
                                                  request.region, again, request.body,
                                                  plinth::signingv1::OperationName{request.resource, request.operation},
                                                  *signedAt);
  // The vendor headers as sent must be the ones the signature covers.
  if (request.header) {
    for (const auto& [name, value] : again.headers.entries()) {
      if (name == "Authorization" || name == "Host") continue;
      // A header the client did not send comes back as nullopt, which also differs from the value.
      // Authorization is skipped because it is compared below, and Host because it was copied from
      // this request.
      if (request.header(name) != value) return {Verdict::BadSignature, key->profile};
    }
  }
  const std::string expected = again.headers.get("Authorization").value_or("");
  // The lengths must match first, because CRYPTO_memcmp reads that many bytes from both sides. Its
  // running time does not depend on where they differ. The whole header is compared, so a
  // different list of signed headers fails too.
  if (!signature || expected.size() != request.authorization.size() ||
      CRYPTO_memcmp(expected.data(), request.authorization.data(), expected.size()) != 0) {
    return {Verdict::BadSignature, key->profile};
  }
  return result;
}

}  // namespace platformsim
