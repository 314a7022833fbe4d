// Makes the renames and removals in a folder durable.
#pragma once

#include <filesystem>

namespace base {

// Flushes `folder`'s entries to disk (fsync of the folder), so a rename into
// it survives a power cut; a folder that cannot be opened is left as it is.
void syncFolder(const std::filesystem::path& folder);

}  // namespace base
