// Text for the fixed-size wide-character fields of Windows' structures
// (NOTIFYICONDATAW's szInfoTitle and szInfo).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace desktop::shell::win32 {

// At most `fieldSize - 1` UTF-16 units, so the terminator fits, cut on a
// character boundary: a surrogate pair is kept whole or dropped whole.
std::wstring fitField(std::wstring_view text, std::size_t fieldSize);

}  // namespace desktop::shell::win32
