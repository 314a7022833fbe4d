// The platform facts the preference store and the diagnostics report need.
// One implementation per platform, chosen by the build (Linux:
// platform_linux.cpp, clean_path_unix.cpp; Windows: platform_windows.cpp,
// clean_path_windows.cpp).
#pragma once

#include <string>
#include <string_view>

#include "pkg/base/result.h"

namespace desktop::prefs::platform {

// The per-user configuration directory. Linux: $XDG_CONFIG_HOME when set to
// an absolute path (a relative one is ignored, as the XDG rules say), else
// $HOME/.config when HOME is an absolute path. Errors: "neither
// $XDG_CONFIG_HOME nor $HOME are defined" when both are empty, "neither
// $XDG_CONFIG_HOME nor $HOME is an absolute path" for a relative HOME.
// Windows: the roaming application-data folder named by AppData. Errors:
// "%AppData% is not defined" when it is unset or empty, "%AppData% is not an
// absolute path" when it names no drive or share. Reads the environment; any
// thread.
base::Result<std::string> userConfigDir();

// The system's own idea of the user's home directory, independent of the
// HOME variable. Linux: the password database entry of the real user id
// (getpwuid_r). Windows: the USERPROFILE variable ("%USERPROFILE% is not
// defined" when unset or empty). Errors say which lookup failed. Any thread.
base::Result<std::string> homeDir();

// The path of the running executable. Linux: /proc/self/exe; Windows:
// GetModuleFileNameW. Any thread.
base::Result<std::string> executablePath();

// Whether the application runs from a temporary read-only copy of itself;
// false on Linux and Windows.
bool translocated();

// The operating system and processor architecture the program was built
// for: "linux" or "windows", "amd64".
std::string_view os();
std::string_view arch();

// The separator that joins folder and file names: "/", on Windows "\\".
std::string_view pathSeparator();

// The path cleaned lexically by the platform's rules, so two spellings of one
// path compare equal: separators normalised, repeated and trailing ones
// removed, "." and ".." resolved (".." at the root stays at the root). An
// empty path gives ".". Windows: "/" and "\\" both separate and come out as
// "\\"; a drive ("C:") or share ("\\\\host\\share") at the start is kept, and
// "C:" alone is "C:." (the drive's current folder). Pure.
std::string cleanPath(std::string_view path);

}  // namespace desktop::prefs::platform
