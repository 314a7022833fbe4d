// The window program: the process that shows the application's window (the
// toolkit, the web engine, the page's files, the bridge endpoint and the
// clipboard). The main process starts it when the window is shown and talks
// to it over a socket (window_protocol.h); it ends when the main process asks
// or goes away. Defined by the backend that shows windows (gtk/window/).
#pragma once

#include <string>

#include "apps/desktop/shell/assets.h"

namespace desktop::shell {

struct WindowProgramSettings {
  std::string name;  // "Fernhollow": the window class and the page's scheme
  AssetTree assets;  // the page's files
};

// Runs the window program to its end; returns the process's exit status.
// Call from main(), once.
int runWindowProgram(WindowProgramSettings settings);

}  // namespace desktop::shell
