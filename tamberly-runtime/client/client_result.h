// The response decision of the HTTP JSON transport: what a response (or one
// part of a streamed response) is, judged by its Content-Type alone.
#pragma once

#include <memory>

#include "pkg/base/http.h"
#include "pkg/base/result.h"
#include "tamberly-runtime/client/client_stream.h"
#include "tamberly-runtime/client/struct.h"
#include "tamberly-runtime/client/struct_finder.h"

namespace tamberly::client {

// The most a record body, an error body or one part of a streamed result may
// hold; a page of a hundred issues is far below it.
inline constexpr std::size_t kMaxRecordBodyBytes = 16 * 1024 * 1024;

// The error of a body past kMaxRecordBodyBytes:
// "response body exceeds the 16 MiB limit".
class ResponseTooLarge : public base::ErrorNode {
 public:
  std::string message() const override;
};

// Exactly one of Single and Stream is set.
struct HTTPClientResult {
  std::shared_ptr<Struct> Single;
  std::shared_ptr<ClientStream> Stream;
};

// Decides what a response is from its Content-Type:
// - missing or empty: the end-of-input error "EOF";
// - not a media type: "error parsing media type, <cause>";
// - multipart/mixed: a stream over body; without a boundary
//   "invalid stream header, boundary missing in multipart stream";
// - application/tamberly.<ns>.<module>.<name>[+json]: the record of that type
//   decoded from the body (JSON decoding errors are returned); a type the
//   finder does not know gives an UnknownRPCError record when the kind
//   parameter is "error" and a TypeNotFoundError otherwise;
// - anything else: UnexpectedClientResultError with the first 100 bytes.
// A record or error body longer than kMaxRecordBodyBytes fails with
// ResponseTooLarge without being held whole. A record that is an error kind
// is still returned as Single; the caller decides. The body is not closed here (a stream keeps it).
base::Result<HTTPClientResult> ParseHTTPClientResult(const StructDefinitionFinder& finder,
                                                     const base::Headers& headers,
                                                     std::shared_ptr<base::BodyReader> body);

}  // namespace tamberly::client
