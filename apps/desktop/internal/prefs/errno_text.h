// System error texts in the lower-case form the rest of the messages use
// ("open /x: permission denied").
#pragma once

#include <string>

namespace desktop::prefs {

// strerror(err) with its first letter lower-cased. Any thread.
std::string errnoText(int err);

}  // namespace desktop::prefs
