/*
 * Reads times and text lists from a Reader, the members that need more than one Reader call.
 * Errors are not returned but recorded in the Reader, and out is assigned only on success.
 */
#include "pkg/clients/plinth-sdk/record_pull.h"

#include <fmt/format.h>

#include "tamberly-runtime/client/struct.h"

namespace plinth::json {

void pull(Reader& r, base::Time& out, Place at) {
  if (r.readNull()) return;
  // Peeking first lets the error say "time text" was wanted.
  Reader::Kind kind = r.peek();
  if (kind != Reader::Kind::String) {
    r.wrongKind(kind, at.type, at.key, "time text");
    return;
  }
  std::string text;
  if (!r.readString(text, at.type, at.key)) return;
  auto parsed = base::Time::parseRFC3339(text);
  if (!parsed) {
    r.fail(base::Error::make<tamberly::client::JSONError>(
        fmt::format("json: cannot read {}.{}: {}", at.type, at.key, parsed.error().message())));
    return;
  }
  out = *parsed;
}

void pull(Reader& r, std::vector<std::string>& out, Place at) {
  if (r.readNull() || !r.beginArray(at.type, at.key)) return;
  std::vector<std::string> list;
  while (r.nextElement()) {
    std::string text;
    pull(r, text, at);
    list.push_back(std::move(text));
  }
  // One bad element discards the whole list.
  if (!r.failed()) out = std::move(list);
}

}  // namespace plinth::json
