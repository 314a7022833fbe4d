// fernhollow-window: shows Fernhollow's window while it is open. Started by
// the fernhollow program beside it, never by hand.
#include "apps/desktop/shell/window_program.h"
#include "fh_desktop_page.h"

int main() {
  return desktop::shell::runWindowProgram({"Fernhollow", desktop::shell::AssetTree::fromFiles(desktop::app::pageFiles())});
}
