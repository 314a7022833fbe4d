// Removing surrounding white space from the texts the resolution compares.
#pragma once

#include <string_view>

namespace desktop::prefs {

// `text` without leading and trailing white space: ASCII white space and the
// Unicode White_Space characters (no-break space, ideographic space, ...),
// read as UTF-8. Bytes that are not valid UTF-8 are kept. Pure.
std::string_view trimSpace(std::string_view text);

}  // namespace desktop::prefs
