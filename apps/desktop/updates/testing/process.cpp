/*
 * Copies a file's bytes through a string stream, in binary mode so that line endings stay
 * unchanged.
 */
#include "apps/desktop/updates/testing/process.h"

#include <fstream>
#include <sstream>

namespace desktop::updates::testing {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace desktop::updates::testing
