// System error texts in the lower-case form the rest of the messages use
// ("open /x: permission denied").
#pragma once

#include <string>

namespace base {

// The system's text for the error number `err` with its first letter
// lower-cased. Any thread.
std::string errnoText(int err);

}  // namespace base
