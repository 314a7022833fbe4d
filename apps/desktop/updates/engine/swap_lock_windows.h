// The lock a swap holds on the folder of the program it replaces, Windows
// only: a named mutex of the session, named for the program's path. While a
// swap holds it, no clean-up touches the files beside that program, and a
// second swap of it waits.
#pragma once

#include <filesystem>

#include "apps/desktop/updates/engine/process_windows.h"

namespace desktop::selfupdate {

// The mutex, owned by the calling thread, or an empty handle when another
// thread holds it. Closing the handle without ReleaseMutex abandons it,
// which frees it too.
Handle takeSwapLock(const std::filesystem::path& program);

// Whether another thread or process holds the lock of `program`.
bool swapLockHeld(const std::filesystem::path& program);

}  // namespace desktop::selfupdate
