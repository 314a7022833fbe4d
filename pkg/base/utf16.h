// UTF-8 and UTF-16 text, for Windows' wide-character calls (Windows only).
#pragma once

#include <string>
#include <string_view>

namespace base {

// The UTF-16 form of UTF-8 text; an invalid sequence becomes U+FFFD.
std::wstring widen(std::string_view text);
// The UTF-8 form of UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

}  // namespace base
