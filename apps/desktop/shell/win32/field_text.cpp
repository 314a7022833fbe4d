#include "apps/desktop/shell/win32/field_text.h"

namespace desktop::shell::win32 {

std::wstring fitField(std::wstring_view text, std::size_t fieldSize) {
  if (fieldSize == 0) return {};
  std::size_t n = text.size();
  if (n > fieldSize - 1) {
    n = fieldSize - 1;
    // A high surrogate at the end would lose its low half.
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  }
  return std::wstring(text.substr(0, n));
}

}  // namespace desktop::shell::win32
