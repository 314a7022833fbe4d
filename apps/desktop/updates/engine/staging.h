// The private folder updates are staged in, below the user's cache folder.
#pragma once

#include <filesystem>

#include "pkg/base/result.h"

namespace desktop::selfupdate {

// "$XDG_CACHE_HOME/Fernhollow/updates" when XDG_CACHE_HOME is an absolute
// path, else "$HOME/.cache/Fernhollow/updates". Fails when neither is usable.
base::Result<std::filesystem::path> defaultStagingRoot();

// Makes `root` (and missing parents) and leaves it a directory of this user
// with mode 0700. Fails when it is a symbolic link, not a directory, owned by
// someone else, or cannot be made.
base::Error preparePrivateFolder(const std::filesystem::path& root);

// A fresh folder "stage-XXXXXX" in root, mode 0700.
base::Result<std::filesystem::path> makeStageFolder(const std::filesystem::path& root);

// Whether `folder` is a stage folder made by makeStageFolder directly inside
// root (a real directory, not a link); the swap process removes only those.
bool isStageFolder(const std::filesystem::path& root, const std::filesystem::path& folder);

// Removes a folder and its contents, ignoring errors.
void removeQuietly(const std::filesystem::path& folder);

}  // namespace desktop::selfupdate
