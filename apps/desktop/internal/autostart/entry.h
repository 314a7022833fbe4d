// The XDG autostart entry's text: reading whether it starts the program at
// login, changing one key while keeping the user's other lines, and the
// entry this program writes for itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/base/result.h"

namespace desktop::autostart {

// The key desktops read to skip an autostart entry without removing it.
inline constexpr std::string_view kEnabledKey = "X-GNOME-Autostart-enabled";

// True when the entry starts the program at login: its [Desktop Entry]
// group neither sets X-GNOME-Autostart-enabled to false nor Hidden to true.
// Other groups and localised keys are not read. Pure.
bool startsAtLogin(std::string_view text);

// The value of `key` in the [Desktop Entry] group (its first line), trimmed;
// nullopt when the group does not set it. Pure.
std::optional<std::string> keyValue(std::string_view text, std::string_view key);

// The text with `key` of the [Desktop Entry] group set to `value`: its first
// line is replaced in place, or a line is added at the end of the group (a
// group is added first when the text has none). Every other line is kept as
// it was. Pure.
std::string withKey(std::string_view text, std::string_view key, std::string_view value);

// One argument of an Exec line: plain when it needs no quoting, else in
// double quotes with `"`, `` ` ``, `$` and `\` escaped; `%` doubled; then the
// backslashes escaped once more, as every desktop entry string value is.
// Error for a path holding a control character (a line break would end the
// line) or bytes that are not UTF-8 (the desktop could not read the entry).
// Pure.
base::Result<std::string> execArgument(std::string_view path);

// The entry written when the user turns starting at login on: starts
// `program` --background (in the tray, its window hidden), named and
// described like the menu entry. Pure.
base::Result<std::string> ownEntry(std::string_view program);

}  // namespace desktop::autostart
