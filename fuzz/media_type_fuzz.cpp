// Media types: the Content-Type of every response and of every part of a
// streamed one goes through NewMIME, then through the questions the transport
// asks of it (stream boundary, record type, the "kind" parameter).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tamberly-runtime/client/mime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto mime = tamberly::client::NewMIME(text);
  if (!mime) {
    (void)mime.error().message();
    return 0;
  }
  (void)mime->Parameter("kind");
  (void)mime->Parameter("BOUNDARY");
  for (const auto& [name, value] : mime->Parameters()) {
    // Every stored name must be found again by its own text.
    if (mime->Parameter(name) != value) std::abort();
  }
  if (auto stream = mime->StreamHeader(); stream && *stream) {
    if ((*stream)->Boundary.empty()) std::abort();
  }
  if (auto path = mime->StructPath(); path && *path) (void)(*path)->String();
  return 0;
}
