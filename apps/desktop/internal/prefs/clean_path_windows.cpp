#include <vector>

#include "apps/desktop/internal/prefs/platform.h"

namespace desktop::prefs::platform {
namespace {

// Both separate names on Windows.
bool isSlash(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The length of the leading drive ("C:") or share ("\\host\share"), 0 for
// none; the same rules as Windows' own path parsing, minus device paths.
std::size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && isDriveLetter(path[0])) return 2;
  if (path.size() < 3 || !isSlash(path[0]) || !isSlash(path[1]) || isSlash(path[2])) return 0;
  std::size_t i = 2;
  while (i < path.size() && !isSlash(path[i])) ++i;  // host
  if (i == path.size()) return i;
  ++i;
  while (i < path.size() && !isSlash(path[i])) ++i;  // share
  return i;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const std::size_t volumeEnd = volumeLength(path);
  std::string volume(path.substr(0, volumeEnd));
  for (char& c : volume) {
    if (c == '/') c = '\\';
  }
  const bool share = volumeEnd > 2;
  const std::string_view rest = path.substr(volumeEnd);
  // Below a share every path starts at the share's root.
  const bool rooted = share || (!rest.empty() && isSlash(rest.front()));

  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t end = i;
    while (end < rest.size() && !isSlash(rest[end])) ++end;
    const std::string_view part = rest.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(part);
  }
  // A share alone is spelled without its root separator.
  if (share && parts.empty()) return volume;
  std::string out = volume;
  if (rooted) out += '\\';
  // "a:b" as a first part would read as a drive.
  if (volume.empty() && !rooted && !parts.empty() && parts.front().find(':') != std::string_view::npos) out += ".\\";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '\\';
    out += parts[k];
  }
  if (out == volume) out += '.';  // "C:" and "C:a\.." are the drive's current folder
  return out.empty() ? "." : out;
}

}  // namespace desktop::prefs::platform
