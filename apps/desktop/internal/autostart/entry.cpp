/*
 * Works on the entry as plain text, with no parsed model, so the user's comments, order and
 * unknown keys can survive an edit. Text is cut into line views, and the readers and withKey look
 * only at lines under the [Desktop Entry] header. In the other direction, execArgument turns a
 * path into a quoted value and ownEntry builds a whole entry around it.
 */
#include "apps/desktop/internal/autostart/entry.h"

#include <vector>

#include "pkg/base/utf8.h"

namespace desktop::autostart {
namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";

// Strips the carriage return too, so a line that ended in "\r\n" compares like one that ended in
// "\n".
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// The views point into text and are valid only while it lives. A final newline adds no empty line:
// "a\nb\n" and "a\nb" both give two.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool isGroupHeader(std::string_view line) {
  line = trim(line);
  return !line.empty() && line.front() == '[';
}

// The key of a "Key=Value" line (empty for comments, blanks and headers).
std::string_view keyOf(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty() || t.front() == '#' || t.front() == '[') return {};
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  return trim(line.substr(0, eq));
}

// Only the first '=' splits the line: "Exec=a --x=1" gives "a --x=1".
std::string_view valueOf(std::string_view line) { return trim(line.substr(line.find('=') + 1)); }

// Calls fn(index, line) for each line of the [Desktop Entry] group.
template <class F>
void forEachEntryLine(const std::vector<std::string_view>& lines, F&& fn) {
  bool inGroup = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (isGroupHeader(lines[i])) {
      inGroup = trim(lines[i]) == kGroup;
      continue;
    }
    if (inGroup) fn(i, lines[i]);
  }
}

}  // namespace

std::optional<std::string> keyValue(std::string_view text, std::string_view key) {
  std::optional<std::string> value;
  forEachEntryLine(splitLines(text), [&](std::size_t, std::string_view line) {
    // An empty value still counts as set, so a later line with the same key does not override it.
    if (!value && keyOf(line) == key) value = std::string(valueOf(line));
  });
  return value;
}

// A missing key never disables: an empty optional compares unequal to each of these strings.
bool startsAtLogin(std::string_view text) {
  const std::optional<std::string> enabled = keyValue(text, kEnabledKey);
  const std::optional<std::string> hidden = keyValue(text, "Hidden");
  const bool disabled = enabled == "false" || enabled == "0";
  return !disabled && hidden != "true" && hidden != "1";
}

std::string withKey(std::string_view text, std::string_view key, std::string_view value) {
  const std::vector<std::string_view> lines = splitLines(text);
  const std::string line = std::string(key) + "=" + std::string(value);
  std::ptrdiff_t replace = -1;
  std::ptrdiff_t lastOfGroup = -1;
  bool hasGroup = false;
  bool inGroup = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (isGroupHeader(lines[i])) {
      inGroup = trim(lines[i]) == kGroup;
      if (inGroup && !hasGroup) {
        hasGroup = true;
        lastOfGroup = static_cast<std::ptrdiff_t>(i);
      }
      continue;
    }
    if (!inGroup) continue;
    if (replace < 0 && keyOf(lines[i]) == key) replace = static_cast<std::ptrdiff_t>(i);
    // Blank lines do not move the mark. With the header, "Exec=a", a blank line and then another
    // group, it stays at index 1, so a new key lands before the gap.
    if (!trim(lines[i]).empty()) lastOfGroup = static_cast<std::ptrdiff_t>(i);
  }

  std::string out;
  if (!hasGroup) out += std::string(kGroup) + "\n" + line + "\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto at = static_cast<std::ptrdiff_t>(i);
    out += at == replace ? std::string_view(line) : lines[i];
    out += '\n';
    if (replace < 0 && at == lastOfGroup) out += line + "\n";
  }
  return out;
}

base::Result<std::string> execArgument(std::string_view path) {
  bool plain = !path.empty();
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return base::fail(base::newError("the program's path holds a control character"));
    }
    if (std::string_view(" \t\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) plain = false;
  }
  // An entry holding other bytes cannot be read by the desktop at all: GLib
  // requires well-formed UTF-8 of every key file.
  if (!base::validUtf8(path)) return base::fail(base::newError("the program's path is not valid UTF-8"));
  std::string arg;
  if (!plain) arg += '"';
  for (const char c : path) {
    if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
    arg += c;
    // In an Exec line '%' starts a field code and "%%" stands for the character itself. It does
    // not force quotes.
    if (c == '%') arg += '%';
  }
  if (!plain) arg += '"';
  // The entry's string values escape backslashes themselves.
  std::string value;
  // Has to follow the quoting, so that the backslashes added there are doubled too: one backslash
  // in the path is two after the first pass and four after this one.
  for (const char c : arg) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

// Session::SetEnabled compares a file with this exact text to tell the program's own entry from an
// edited one. After a change here, entries written earlier count as edited and are switched off
// instead of removed.
base::Result<std::string> ownEntry(std::string_view program) {
  auto exec = execArgument(program);
  if (!exec) return base::fail(exec.error());
  return std::string(kGroup) +
         "\n"
         "Type=Application\n"
         "Name=Fernhollow\n"
         "Comment=Start and stop your Fernhollow machines\n"
         "Exec=" +
         *exec +
         " --background\n"
         "Icon=fernhollow\n"
         "Terminal=false\n" +
         std::string(kEnabledKey) + "=true\n";
}

}  // namespace desktop::autostart
