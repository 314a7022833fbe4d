// Expansion and the shared parts; reading and writing the environment is
// per platform (env_unix.cpp, env_windows.cpp).
#include "pkg/base/env.h"

#include <algorithm>
#include <charconv>

#include "pkg/base/log.h"

namespace base {
namespace env {

std::string get(const std::string& name) { return lookup(name).value_or(std::string()); }

std::optional<std::chrono::milliseconds> testMilliseconds(const std::string& name) {
  const std::string text = get(name);
  if (text.empty()) return std::nullopt;
  long long ms = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms < 0) {
    logf("{} is not a whole number of milliseconds; ignored", name);
    return std::nullopt;
  }
  return std::chrono::milliseconds(ms);
}

}  // namespace env

namespace {

bool isSpecialName(char c) {
  switch (c) {
    case '*': case '#': case '$': case '@': case '!': case '?': case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      return true;
    default:
      return false;
  }
}

bool isNameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct ShellName {
  std::string_view name;  // empty: no name here
  std::size_t width;      // bytes after the "$" that the reference takes
};

// The name that `text` (what follows a "$", never empty) starts with.
ShellName shellName(std::string_view text) {
  if (text[0] == '{') {
    if (text.size() > 2 && isSpecialName(text[1]) && text[2] == '}') return {text.substr(1, 1), 3};
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] == '}') {
        if (i == 1) return {{}, 2};  // "${}": dropped
        return {text.substr(1, i - 1), i + 1};
      }
    }
    return {{}, 1};  // "${" never closed: the two characters are dropped
  }
  if (isSpecialName(text[0])) return {text.substr(0, 1), 1};
  std::size_t i = 0;
  while (i < text.size() && isNameChar(text[i])) ++i;
  return {text.substr(0, i), i};
}

}  // namespace

std::string expand(std::string_view text, const std::function<std::string(std::string_view)>& mapping) {
  std::string out;
  out.reserve(text.size());
  std::size_t copiedUpTo = 0;
  for (std::size_t j = 0; j < text.size(); ++j) {
    if (text[j] != '$' || j + 1 >= text.size()) continue;
    out.append(text.substr(copiedUpTo, j - copiedUpTo));
    const ShellName ref = shellName(text.substr(j + 1));
    if (!ref.name.empty()) {
      out += mapping(ref.name);
    } else if (ref.width == 0) {
      out.push_back('$');  // "$" followed by no name stays
    }
    j += ref.width;
    copiedUpTo = j + 1;
  }
  out.append(text.substr(std::min(copiedUpTo, text.size())));
  return out;
}

std::string expandEnv(std::string_view text) {
  return expand(text, [](std::string_view name) { return env::get(std::string(name)); });
}

}  // namespace base
