// The checks behind CheckLocation on Linux, one verdict at a time.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

#include "apps/desktop/internal/updates/location.h"

namespace desktop::updates {

// Asks whether this user may write in a folder: 0 when yes, else an errno
// value (EACCES, EROFS, ...). The default uses access(2) with W_OK.
using WriteProbe = std::function<int(const std::filesystem::path& folder)>;
int accessWriteProbe(const std::filesystem::path& folder);

// CheckLocation's verdict on one folder.
base::Error checkFolder(const std::filesystem::path& folder,
                        const WriteProbe& probe = accessWriteProbe);

// CheckLocation's verdict on one executable run by `user` (an effective user
// id): write access alone is not enough, as root may write anywhere.
base::Error checkExecutable(const std::filesystem::path& executable, uid_t user,
                            bool packageManaged, const WriteProbe& probe = accessWriteProbe);

}  // namespace desktop::updates
