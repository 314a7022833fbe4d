// Text the swap reads and writes on both platforms: a version as the log
// shows it, and a file identity handed to the swap process as "dev:ino".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/updates/engine/swap.h"

namespace desktop::selfupdate {

// A version as the log shows it: plain when it looks like one, else quoted.
std::string versionText(const std::string& version);

// "dev:ino" as two whole numbers; none for anything else.
std::optional<FileId> parseFileId(std::string_view text);

}  // namespace desktop::selfupdate
