// The file-system side of unpacking with libarchive: paths in the platform's
// own form, and the entry names a platform must refuse beyond the shared rules.
#pragma once

#include <filesystem>
#include <string_view>

struct archive;
struct archive_entry;

namespace desktop::selfupdate {

// archive_read_open_filename for a path of this platform.
int openArchiveFile(archive* in, const std::filesystem::path& path, std::size_t blockSize);

// Points the entry at `target`, a path of this platform.
void setEntryTarget(archive_entry* entry, const std::filesystem::path& target);

// Why an entry name may not be unpacked here beyond the shared rules, or
// empty: on Windows a drive ("C:x"), a backslash or a colon (an alternate
// data stream) would lead elsewhere than the name says.
std::string_view platformRefusal(std::string_view path);

}  // namespace desktop::selfupdate
