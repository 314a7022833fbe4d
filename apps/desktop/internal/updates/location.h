// Whether the running copy of the program may replace itself.
#pragma once

#include "pkg/base/error.h"

namespace desktop::updates {

// Whether this build is installed by the system's package manager (the
// Debian package): such a copy never replaces itself, whoever runs it.
// The CMake option FH_PACKAGE_MANAGED.
bool packageManaged();

// Empty when an update may be installed in place, else why not (the error
// names the file or folder). On Linux it fails when this build is
// package-managed, when the running executable is not owned by the effective
// user, when its folder cannot be written by this user or lies on a
// read-only mount, or when the running executable cannot be found
// (location_unix.h). On Windows it always succeeds: the swap itself finds out
// whether the folder can be written, and starts the unchanged program when
// it cannot.
base::Error CheckLocation();

}  // namespace desktop::updates
