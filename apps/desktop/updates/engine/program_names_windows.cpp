/*
 * Sets both program file names for Windows, with the `.exe` that path comparisons must include.
 */
#include "apps/desktop/updates/engine/install_pair.h"
#include "apps/desktop/updates/engine/swap.h"

namespace desktop::selfupdate {

const char* const kPublishedProgram = "fernhollow.exe";
const char* const kWindowProgram = "fernhollow-window.exe";

}  // namespace desktop::selfupdate
