/*
 * Signs a request by reducing it to fixed texts and running HMAC-SHA-256 over them. SignHeaders
 * hashes the body, sets the vendor headers, joins method, path, query, signed headers and body
 * digest into one canonical string, and hashes that into the string to sign. deriveSigningKey
 * supplies the key, and the result goes into Authorization last. The order matters: a signed
 * header, query or body changed after its step would be sent in a form the signature does not
 * cover. The date and the lowercased vendor code enter both the scope and the key, and must agree
 * in the two.
 */
#include "pkg/clients/plinth-sdk/configurator/signingv1/signer.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "pkg/clients/plinth-sdk/configurator/signingv1/canonical_request.h"
#include "pkg/clients/plinth-sdk/configurator/signingv1/vendor_names.h"
#include "tamberly-runtime/client/operation.h"
#include "tamberly-runtime/client/resource.h"

namespace plinth::signingv1 {

namespace {

// Changes only the bytes A to Z, whatever the locale, and passes digits and other bytes through,
// so "FHL" and "fhl" give one scope and one key.
std::string lowerCode(std::string_view code) {
  std::string out(code);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The key identifier is kept out of the debug lines like the secret: the
// process never logs credentials or key identifiers.
constexpr std::string_view kRedactedKeyID = "<key id>";

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += ' ';
    out += lines[i];
  }
  out += ']';
  return out;
}

}  // namespace

// Fields are padded with zeros, so 1 May 2024 gives "20240501"; the scope and the first key step
// both use this text and must get the same time.
std::string formatShortTime(const base::Time& time) {
  auto f = time.fields();
  return fmt::format("{:04}{:02}{:02}", f.year, f.month, f.day);
}

// Seconds are the smallest unit written, so 12:34:56 and 12:34:56.999 give the same text and the
// same signature.
std::string formatTime(const base::Time& time) {
  auto f = time.fields();
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

std::string buildSigningScope(std::string_view vendorCode, std::string_view region, std::string_view service,
                              const base::Time& time) {
  return fmt::format("{}/{}/{}/{}1_request", formatShortTime(time), region, service, lowerCode(vendorCode));
}

Digest deriveSigningKey(std::string_view vendorCode, std::string_view secret, const base::Time& time,
                        std::string_view region, std::string_view service) {
  std::string code = lowerCode(vendorCode);
  std::string k0 = code + "1";
  k0 += secret;
  Digest k = hmacSHA256(k0, formatShortTime(time));
  // k0 still holds the raw secret here, so it is overwritten once the first HMAC has used it.
  OPENSSL_cleanse(k0.data(), k0.size());
  k = hmacSHA256(digestBytes(k), region);
  k = hmacSHA256(digestBytes(k), service);
  return hmacSHA256(digestBytes(k), code + "1_request");
}

base::Result<Signature> SignHeaders(base::StructuredLogger& logger, std::string_view vendorCode,
                                    std::string_view serviceName, const Credentials& credentials,
                                    std::string_view region, base::Request& request, std::string_view body,
                                    const tamberly::client::Operation& operation, const base::Time& time) {
  // OperationName only views the two names, which is enough because the other overload copies them
  // into headers before it returns.
  return SignHeaders(logger, vendorCode, serviceName, credentials, region, request, body,
                     OperationName{operation.Resource()->PackageUniqueName(), operation.Name()}, time);
}

base::Result<Signature> SignHeaders(base::StructuredLogger& logger, std::string_view vendorCode,
                                    std::string_view serviceName, const Credentials& credentials,
                                    std::string_view region, base::Request& request, std::string_view body,
                                    OperationName operation, const base::Time& time) {
  const bool debug = logger.debugEnabled();
  const VendorNames names(vendorCode);
  const std::string amzTime = formatTime(time);

  if (debug) {
    logger.debug("signing request", {{"vendorCode", std::string(vendorCode)},
                                     {"service", std::string(serviceName)},
                                     {"region", std::string(region)},
                                     {"time", time.toRFC3339()}});
  }
  const std::string scope = buildSigningScope(vendorCode, region, serviceName, time);
  if (debug) logger.debug("signing request", {{"signing scope", scope}});
  const std::string credentialPart = "Credential=" + credentials.KeyID + "/" + scope;
  if (debug) {
    logger.debug("signing request", {{"credential part", fmt::format("Credential={}/{}", kRedactedKeyID, scope)}});
  }
  const std::string authPrefix = names.algorithm + " " + credentialPart;

  const std::string bodyDigest = hexEncode(hashSHA256(body));
  if (debug) logger.debug("body digest", {{"digest", bodyDigest}});

  // A body that already is the request's own buffer needs no copy. Otherwise the assignment may
  // free the bytes `body` views, so it is hashed above and not read again below.
  if (body.data() != request.body.data() || body.size() != request.body.size()) request.body = std::string(body);

  request.headers.set(names.date, amzTime);
  request.headers.set(names.service, std::string(serviceName));
  request.headers.set(names.resource, std::string(operation.Resource));
  request.headers.set(names.operation, std::string(operation.Name));
  request.headers.set(names.region, std::string(region));
  request.headers.set(names.contentSha256, bodyDigest);

  const std::vector<std::string_view> signedNames = {names.date,          names.service, names.resource,
                                                     names.operation,     names.contentSha256, names.region,
                                                     std::string_view("Host")};
  // Reads the headers as they stand, so the six vendor values must be set by now; Host takes part
  // only if the request carries an entry spelled that way.
  SignedHeaderBlock block = buildSignedHeaderBlock(request.headers, signedNames);
  if (debug) logger.debug("headerItems", {{"headerItems", joinLines(block.lines)}});

  const std::string path = getURIPath(request.url);
  const std::string query = canonicalQuery(request.url.rawQuery);
  request.url.rawQuery = query;

  std::string canonicalString;
  canonicalString.reserve(256 + block.canonicalHeaders.size());
  canonicalString += request.method;
  canonicalString += '\n';
  canonicalString += path;
  canonicalString += '\n';
  canonicalString += query;
  canonicalString += '\n';
  canonicalString += block.canonicalHeaders;
  // The header block ends without a newline, so the first one closes its last line and the second
  // leaves an empty line before the names.
  canonicalString += "\n\n";
  canonicalString += block.signedHeaderNames;
  canonicalString += '\n';
  canonicalString += bodyDigest;
  if (debug) logger.debug("building string to sign", {{"canonicalString", canonicalString}});

  const std::string stringToSign =
      names.algorithm + "\n" + amzTime + "\n" + scope + "\n" + hexEncode(hashSHA256(canonicalString));
  if (debug) logger.debug("signing request", {{"stringToSign", stringToSign}});

  Digest key = deriveSigningKey(vendorCode, credentials.Secret, time, region, serviceName);
  std::string signature = hexEncode(hmacSHA256(digestBytes(key), stringToSign));
  OPENSSL_cleanse(key.data(), key.size());

  if (debug) logger.debug("signing request", {{"ordered header names", block.signedHeaderNames}});

  // Authorization is not among the signed names, since it holds the signature computed from them.
  request.headers.set("Authorization",
                      authPrefix + ", SignedHeaders=" + block.signedHeaderNames + ", Signature=" + signature);
  return Signature{std::move(signature)};
}

}  // namespace plinth::signingv1
