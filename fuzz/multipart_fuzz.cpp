// Streamed results: the input is a Content-Type line and a body, as a
// response brings them. The body is read twice, split into small reads: by
// the transport's own path (ParseHTTPClientResult, then the stream task that
// turns each part into an event, as HTTPJSONTransport::Stream runs it) and by
// a bare MultipartReader that reads every part to its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/support/chunked_reader.h"
#include "pkg/base/context.h"
#include "pkg/clients/marlet-sdk/module.h"
#include "tamberly-runtime/client/builtin.h"
#include "tamberly-runtime/client/client_result.h"
#include "tamberly-runtime/client/event_stream.h"
#include "tamberly-runtime/client/mime.h"
#include "tamberly-runtime/client/multipart.h"

namespace {

using namespace tamberly::client;

void readThroughTransport(const std::string& contentType, const std::string& body) {
  static const StructDefinitionFinder finder(BuiltinPackage(), marlet::Module());
  base::Headers headers;
  headers.set("Content-Type", contentType);
  std::shared_ptr<base::BodyReader> reader = fuzzing::chunkedReader(body, fuzzing::chunkSizeFor(body.size()));
  auto result = ParseHTTPClientResult(finder, headers, reader);
  if (!result) {
    (void)result.error().message();
    return;
  }
  if (!result->Stream) {
    (void)result->Single->text();
    return;
  }
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  EventStream events(result->Stream, ctx, cancel);
  while (auto event = events.Next()) {
    if (event->Err) {
      (void)event->Err.message();
    } else if (!event->Output) {
      std::abort();  // an event carries a record or an error
    } else {
      (void)event->Output->text();
    }
  }
}

void readEveryPart(const std::string& boundary, const std::string& body) {
  MultipartReader reader(fuzzing::chunkedReader(body, fuzzing::chunkSizeFor(body.size() + 7)), boundary);
  std::size_t total = 0;
  for (;;) {
    auto part = reader.NextPart();
    if (!part) {
      (void)part.error().message();
      return;
    }
    for (const auto& [name, value] : part->headers.entries()) total += name.size() + value.size();
    auto bytes = base::readAll(*part->body);
    if (!bytes) {
      (void)bytes.error().message();
      return;
    }
    total += bytes->size();
    // Parts and their headers come out of the body: never more bytes than it had.
    if (total > body.size()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string contentType(input.substr(0, newline));
  const std::string body(input.substr(newline + 1));

  readThroughTransport(contentType, body);
  if (auto mime = NewMIME(contentType); mime) {
    if (auto stream = mime->StreamHeader(); stream && *stream) readEveryPart((*stream)->Boundary, body);
  }
  return 0;
}
