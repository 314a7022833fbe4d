// Whether the running copy of the program may replace itself.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

#include "pkg/base/error.h"

namespace desktop::updates {

// Whether this build is installed by the system's package manager (the
// Debian package): such a copy never replaces itself, whoever runs it.
// The CMake option FH_PACKAGE_MANAGED.
bool packageManaged();

// Fails when this build is package-managed, when the running executable is
// not owned by the effective user, when its folder cannot be written by this
// user or lies on a read-only mount (the error names the file or folder), or
// when the running executable cannot be found. Empty when an update may be
// installed.
base::Error CheckLocation();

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
