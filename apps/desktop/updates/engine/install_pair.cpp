#include "apps/desktop/updates/engine/install_pair.h"

namespace desktop::selfupdate {

std::filesystem::path windowProgramBeside(const std::filesystem::path& program) {
  return program.parent_path() / kWindowProgram;
}

std::filesystem::path previousOf(const std::filesystem::path& file) {
  // Appended to the native name, so that a name in any script survives.
  return file.parent_path() / (std::filesystem::path(".") += file.filename()) += ".previous";
}

std::filesystem::path unconfirmedMarkOf(const std::filesystem::path& program) {
  return program.parent_path() / (std::filesystem::path(".") += program.filename()) += ".unconfirmed";
}

}  // namespace desktop::selfupdate
