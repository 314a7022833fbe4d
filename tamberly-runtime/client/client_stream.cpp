/*
 * Reads a multipart body part by part and hands the records to an event queue. stream() repeats
 * nextEvent(), which gets a record from fetchNextPart(), skips heartbeats and pushes the rest. A
 * push blocks while the queue is full, so reading keeps pace with the consumer. Each part is
 * judged like a whole response, by its own headers.
 */
#include "tamberly-runtime/client/client_stream.h"

#include "tamberly-runtime/client/builtin.h"
#include "tamberly-runtime/client/client_result.h"

namespace tamberly::client {

// reader_ is declared before closer_, so it is built from body before the move empties it.
ClientStream::ClientStream(const std::string& boundary, StructDefinitionFinder finder,
                           std::shared_ptr<base::BodyReader> body)
    : reader_(body, boundary),
      outputChan_(std::make_shared<EventQueue>()),
      structFinder_(finder),
      closer_(std::move(body)) {}

std::shared_ptr<ClientStream> newClientStream(const std::string& boundary,
                                              StructDefinitionFinder finder,
                                              std::shared_ptr<base::BodyReader> body) {
  return std::make_shared<ClientStream>(boundary, finder, std::move(body));
}

void ClientStream::Close() {
  if (closer_) closer_->close();
}

void ClientStream::stream(const base::Context& ctx) {
  while (!ctx.done() && nextEvent(ctx)) {
  }
  // The body is closed first, so a reader that sees the queue end knows the body is already
  // closed.
  Close();
  outputChan_->close();
}

bool ClientStream::nextEvent(const base::Context& ctx) {
  for (;;) {
    auto record = fetchNextPart();
    if (!record) {
      const base::Error& err = record.error();
      if (base::is<base::EndOfInput>(err)) return false;
      // Cut off while waiting for the next part to begin: the same as
      // finding the context ended before that part.
      if (ctx.done() && reader_.betweenParts()) return false;
      (void)outputChan_->push(ctx, StreamEvent{err, nullptr});
      // Stops even if the push succeeded, which makes an error the last event.
      return false;
    }
    if (dynamic_cast<const Heartbeat*>(record->get()) != nullptr) continue;
    return outputChan_->push(ctx, StreamEvent{{}, std::move(*record)});
  }
}

base::Result<std::shared_ptr<Struct>> ClientStream::fetchNextPart() {
  auto part = reader_.NextPart();
  if (!part) return base::fail(part.error());
  // Whatever happens below, leave the reader at the next delimiter.
  struct Drain {
    base::BodyReader& body;
    ~Drain() {
      char scratch[1024];
      for (;;) {
        auto n = body.read(scratch);
        if (!n || *n == 0) break;
      }
    }
  } drain{*part->body};

  auto result = ParseHTTPClientResult(structFinder_, part->headers, part->body);
  if (!result) return base::fail(result.error());
  if (result->Stream) {
    result->Stream->Close();
    return base::fail(base::newError("unexpected stream in stream"));
  }
  // A record that is an error kind becomes the failure itself, so it ends the stream instead of
  // arriving as output.
  if (auto err = structError(result->Single)) return base::fail(err);
  return std::move(result->Single);
}

}  // namespace tamberly::client
