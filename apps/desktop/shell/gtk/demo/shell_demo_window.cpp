// The shell demo's window program: the demo page (or, with
// SHELL_DEMO_PAGE_DIR=<dir>, the real page's files from that folder).
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "apps/desktop/shell/window_program.h"
#include "fh_shell_demo_page.h"

namespace {

namespace shell = desktop::shell;

// Files read from disk live for the whole run, as embedded ones do.
shell::AssetTree pageFromFolder(const std::string& dir) {
  static std::vector<std::pair<std::string, std::string>> files;
  shell::AssetTree tree;
  for (const char* name : {"index.html", "style.css", "app.js", "app.js.map"}) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    if (!in) continue;
    files.emplace_back(std::string("/") + name,
                       std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  for (const auto& [path, bytes] : files) tree.add(path, bytes);
  return tree;
}

}  // namespace

int main() {
  const char* pageDir = std::getenv("SHELL_DEMO_PAGE_DIR");
  return shell::runWindowProgram(
      {"Fernhollow", pageDir ? pageFromFolder(pageDir) : shell::AssetTree::fromFiles(shelldemo::pageFiles())});
}
