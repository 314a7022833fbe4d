/*
 * Turns swap details into log text and back from environment text; parseFileId reverses the
 * "dev:ino" that startSwap formats, and runSwapIfRequested refuses the swap when it gives none.
 */
#include "apps/desktop/updates/engine/swap_text.h"

#include <charconv>

#include "pkg/base/quote.h"

namespace desktop::selfupdate {

std::string versionText(const std::string& version) {
  // An empty version, or one with a space or line break, goes to base::quote.
  const bool plain = !version.empty() && version.find_first_not_of(
                                             "0123456789abcdefghijklmnopqrstuvwxyz"
                                             "ABCDEFGHIJKLMNOPQRSTUVWXYZ.+-") == std::string::npos;
  return plain ? version : base::quote(version);
}

std::optional<FileId> parseFileId(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  FileId id;
  const auto a = std::from_chars(text.data(), text.data() + colon, id.dev);
  const auto b = std::from_chars(text.data() + colon + 1, text.data() + text.size(), id.ino);
  // The end pointers catch leftovers: "12:7x" and "1:2:3" both fail here, as does an empty or
  // overflowing half through ec.
  if (a.ec != std::errc() || a.ptr != text.data() + colon || b.ec != std::errc() ||
      b.ptr != text.data() + text.size())
    return std::nullopt;
  return id;
}

}  // namespace desktop::selfupdate
