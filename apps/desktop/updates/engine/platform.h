// Names of the running system as the download server spells them, and the
// running executable's path.
#pragma once

#include <filesystem>
#include <string>

#include "pkg/base/result.h"

namespace desktop::selfupdate {

// "linux" on Linux, "windows" on Windows.
std::string runningPlatform();
// "amd64" on x86-64, "arm64" on AArch64, "386" on x86.
std::string runningArch();
// The running executable's path (symbolic links resolved on Linux;
// GetModuleFileNameW on Windows).
base::Result<std::filesystem::path> runningExecutable();

}  // namespace desktop::selfupdate
