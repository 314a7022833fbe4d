#include "pkg/base/errno_text.h"

#include <cerrno>
#include <system_error>

namespace base {

std::string errnoText(int err) {
  std::string text = std::generic_category().message(err);
  // Windows' C runtime has no text for the POSIX numbers past its own
  // (ELOOP, which the file code reports for a refused link); glibc's words.
  if (text.starts_with("Unknown error") && err == ELOOP) text = "too many levels of symbolic links";
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace base
