/*
 * Turns headers and a body into a decoded record, a stream reader or an error.
 * ParseHTTPClientResult() settles the media type first and touches the body only in the branch
 * that needs it: a multipart stream takes it over unread, a known type is read up to the size
 * limit and decoded, and an unknown type marked as an error is kept raw beside what could be
 * parsed. Reading consumes the body, so one body serves one call.
 */
#include "tamberly-runtime/client/client_result.h"

#include <nlohmann/json.hpp>

#include "tamberly-runtime/client/mime.h"
#include "tamberly-runtime/client/registry_errors.h"
#include "tamberly-runtime/client/rpc_errors.h"

namespace tamberly::client {

namespace {

constexpr std::size_t kPartialBodyBytes = 100;

// The whole body, or ResponseTooLarge once it goes past the limit.
base::Result<std::string> readRecordBody(base::BodyReader& body) {
  // The extra byte tells a full body from one that is too long: exactly 16777216 bytes pass, while
  // a longer body yields 16777217 here and is refused.
  auto bytes = base::readAll(body, kMaxRecordBodyBytes + 1);
  if (!bytes) return base::fail(bytes.error());
  if (bytes->size() > kMaxRecordBodyBytes) {
    body.close();  // an endless body is not read on
    return base::fail(base::Error::make<ResponseTooLarge>());
  }
  return bytes;
}

base::Result<std::shared_ptr<Struct>> decodeRecord(const StructDefinition& definition,
                                                   base::BodyReader& body) {
  auto bytes = readRecordBody(body);
  if (!bytes) return base::fail(bytes.error());
  std::shared_ptr<Struct> record = definition.New();
  if (!record)
    return base::fail(base::newError("no builder for type {}", definition.Path().String()));
  if (auto err = decodeJSON(*record, *bytes)) return base::fail(err);
  return record;
}

base::Result<std::shared_ptr<Struct>> decodeUnknownError(const StructPath& path,
                                                         base::BodyReader& body) {
  auto bytes = readRecordBody(body);
  if (!bytes)
    return base::fail(base::wrapText(
        bytes.error(), "failed to read unknown error body, " + bytes.error().message()));
  auto record = std::make_shared<UnknownRPCError>();
  record->Path = path;
  // Lenient on purpose: whatever the body holds, the caller gets an error of
  // this kind, with as much of the message and code as could be read.
  auto value = nlohmann::ordered_json::parse(*bytes, nullptr, false);
  // With exceptions turned off, text that is not JSON gives a discarded value; the record then
  // carries just Path and Payload. A readJSON() failure is dropped too, so members read before it
  // stay.
  if (!value.is_discarded()) (void)record->readJSON(value);
  record->Payload = std::move(*bytes);
  return record;
}

}  // namespace

std::string ResponseTooLarge::message() const {
  // The figure follows the constant, 16777216 / 1048576 = 16; integer division would drop a
  // fraction of a MiB.
  return "response body exceeds the " + std::to_string(kMaxRecordBodyBytes / (1024 * 1024)) + " MiB limit";
}

base::Result<HTTPClientResult> ParseHTTPClientResult(const StructDefinitionFinder& finder,
                                                     const base::Headers& headers,
                                                     std::shared_ptr<base::BodyReader> body) {
  std::string contentType = headers.get("Content-Type").value_or("");
  if (contentType.empty()) return base::fail(base::endOfInput());

  auto mime = NewMIME(contentType);
  if (!mime)
    return base::fail(
        base::wrapText(mime.error(), "error parsing media type, " + mime.error().message()));

  auto stream = mime->StreamHeader();
  if (!stream)
    return base::fail(
        base::wrapText(stream.error(), "invalid stream header, " + stream.error().message()));
  if (*stream)
    return HTTPClientResult{nullptr, newClientStream((*stream)->Boundary, finder, std::move(body))};

  auto path = mime->StructPath();
  if (!path) return base::fail(path.error());
  // No error and no path means a valid media type that does not name a record; it falls through to
  // the partial-body error at the end.
  if (*path) {
    bool errorKind = asciiLower(mime->Parameter("kind")) == "error";
    auto definition = finder.Find(**path);
    if (definition) {
      auto record = decodeRecord(*definition, *body);
      if (!record) return base::fail(record.error());
      return HTTPClientResult{std::move(*record), nullptr};
    }
    // Just the type-not-found case is turned into a record; another lookup error is returned as it
    // is, even with kind=error.
    if (errorKind && IsTypeNotFoundError(definition.error())) {
      auto record = decodeUnknownError(**path, *body);
      if (!record) return base::fail(record.error());
      return HTTPClientResult{std::move(*record), nullptr};
    }
    return base::fail(definition.error());
  }

  // Nothing has read the body on this path, so these are its first bytes, or all of it when it is
  // shorter.
  auto partial = base::readAll(*body, kPartialBodyBytes);
  if (!partial) {
    return base::fail(base::wrapText(
        partial.error(), "failed to read partial response body, " + partial.error().message()));
  }
  return base::fail(
      base::Error::make<UnexpectedClientResultError>(std::move(contentType), std::move(*partial)));
}

}  // namespace tamberly::client
