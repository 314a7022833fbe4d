// Safe unpacking of an update archive (zip) into a folder.
#pragma once

#include <filesystem>

#include "pkg/base/context.h"
#include "pkg/base/error.h"

namespace desktop::selfupdate {

// Unpacks every entry of the zip archive below `dest` (which must exist).
// Refuses, before writing it, an entry with an empty or absolute path, a ".."
// component, a link of any kind, or a type other than file or folder; writes
// with libarchive's secure flags, so nothing lands outside `dest` or through
// a symbolic link. File modes keep their permission bits under the umask
// (set-id bits dropped). Stops with ctx.err() when the context ends. An error
// may leave a partial tree in `dest`.
base::Error extractZip(const base::Context& ctx, const std::filesystem::path& archive,
                       const std::filesystem::path& dest);

}  // namespace desktop::selfupdate
