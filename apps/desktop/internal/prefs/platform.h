// The platform facts the preference store and the diagnostics report need.
// One implementation per platform, chosen by the build (Linux:
// platform_linux.cpp, clean_path_unix.cpp).
#pragma once

#include <string>
#include <string_view>

#include "pkg/base/result.h"

namespace desktop::prefs::platform {

// The per-user configuration directory. Linux: $XDG_CONFIG_HOME when set to
// an absolute path (a relative one is ignored, as the XDG rules say), else
// $HOME/.config when HOME is an absolute path. Errors: "neither
// $XDG_CONFIG_HOME nor $HOME are defined" when both are empty, "neither
// $XDG_CONFIG_HOME nor $HOME is an absolute path" for a relative HOME. Reads the environment;
// any thread.
base::Result<std::string> userConfigDir();

// The system's own idea of the user's home directory, independent of the
// HOME variable. Linux: the password database entry of the real user id
// (getpwuid_r). Errors say which lookup failed. Any thread.
base::Result<std::string> homeDir();

// The path of the running executable. Linux: /proc/self/exe. Any thread.
base::Result<std::string> executablePath();

// Whether the application runs from a temporary read-only copy of itself;
// false on Linux.
bool translocated();

// The operating system and processor architecture the program was built
// for: "linux", "amd64".
std::string_view os();
std::string_view arch();

// The path cleaned lexically by the platform's rules, so two spellings of one
// path compare equal: separators normalised, repeated and trailing ones
// removed, "." and ".." resolved (".." at the root stays at the root). An
// empty path gives ".". Pure.
std::string cleanPath(std::string_view path);

}  // namespace desktop::prefs::platform
