// Whether the running copy of the program may replace itself.
#pragma once

#include <filesystem>
#include <functional>

#include "pkg/base/error.h"

namespace desktop::updates {

// Fails when the running executable's folder cannot be written by this user
// or lies on a read-only mount (the error names the folder), or when the
// running executable cannot be found. Empty when an update may be installed.
base::Error CheckLocation();

// Asks whether this user may write in a folder: 0 when yes, else an errno
// value (EACCES, EROFS, ...). The default uses access(2) with W_OK.
using WriteProbe = std::function<int(const std::filesystem::path& folder)>;
int accessWriteProbe(const std::filesystem::path& folder);

// CheckLocation's verdict on one folder.
base::Error checkFolder(const std::filesystem::path& folder,
                        const WriteProbe& probe = accessWriteProbe);

}  // namespace desktop::updates
