/*
 * Sets both program file names for Linux; restoreInterruptedPair matches a path's last part
 * against kWindowProgram.
 */
#include "apps/desktop/updates/engine/install_pair.h"
#include "apps/desktop/updates/engine/swap.h"

namespace desktop::selfupdate {

const char* const kPublishedProgram = "fernhollow";
const char* const kWindowProgram = "fernhollow-window";

}  // namespace desktop::selfupdate
