// Folders and files that refuse changes, for tests of what an update does
// when it cannot write. Root passes over permission bits, so for root these
// use the immutable flag (chattr +i).
#pragma once

#include <filesystem>

namespace desktop::updates::testing {

// Sets or clears the immutable flag: nothing may then make, rename or remove
// files in that folder, or replace or link that file, not even root. False
// where the file system or the user cannot.
bool setImmutable(const std::filesystem::path& path, bool immutable);

// Makes a folder read-only for this process, or writable again: without
// write permission, or immutable for root. False when that failed.
bool setReadOnly(const std::filesystem::path& folder, bool readOnly);

}  // namespace desktop::updates::testing
