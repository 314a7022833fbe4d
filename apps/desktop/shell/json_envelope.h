// The top-level kind and id of a JSON object text, read without building
// anything, so a message refused for its size or depth can still be
// answered by its id. The text may be cut short or nest without end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace desktop::shell {

struct Envelope {
  // The top-level string member named by kindKey ("type", "op"), or "".
  std::string kind;
  // The top-level whole-number "id", when there is one.
  std::optional<std::uint64_t> id;
};

// Reads up to the end of the text or the first syntax error. Linear time;
// depth costs only a counter.
Envelope peekEnvelope(std::string_view text, std::string_view kindKey);

}  // namespace desktop::shell
