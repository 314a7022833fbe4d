// The name of the release archive published for each operating system.
#pragma once

#include <string>
#include <string_view>

#include "pkg/base/result.h"

namespace desktop::updates {

// "Fernhollow-linux.zip" for "linux", "Fernhollow.app.zip" for "darwin",
// "Fernhollow.zip" for "windows"; any other name fails with "no update
// artifact is published for %s".
base::Result<std::string> ArtifactName(std::string_view platform);

}  // namespace desktop::updates
