// Double-quoted, escaped text for messages ("%q"): quotes and backslashes are
// escaped, control characters and bytes that are not valid UTF-8 are written
// as escapes, printable UTF-8 stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace base {

// quote("a\"b\n") gives "\"a\\\"b\\n\"", the way Go's strconv.Quote writes it.
std::string quote(std::string_view text);

}  // namespace base
