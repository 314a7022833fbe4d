/*
 * Maps an operating system name to its release archive by exact, case-sensitive comparison; an
 * unknown name is an error, with no default archive.
 */
#include "apps/desktop/internal/updates/artifact.h"

namespace desktop::updates {

base::Result<std::string> ArtifactName(std::string_view platform) {
  if (platform == "linux") return std::string("Fernhollow-linux.zip");
  if (platform == "darwin") return std::string("Fernhollow.app.zip");
  if (platform == "windows") return std::string("Fernhollow.zip");
  return base::fail(base::newError("no update artifact is published for {}", platform));
}

}  // namespace desktop::updates
