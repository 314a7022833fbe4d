// Lays out a release in a download tree:
//   DIR/<version>/<platform>/<arch>/<artifact>       the archive
//   DIR/<version>/<platform>/<arch>/<artifact>.sig   its signature
//   DIR/latest/VERSION                               the version and a line feed
// where <artifact> is the name the program looks for on that platform.
#pragma once

#include <filesystem>
#include <string>

#include "pkg/base/error.h"

namespace release {

struct PublishRequest {
  std::filesystem::path privateKey;
  std::string version;  // a semantic version; one leading "v" is dropped
  std::string platform;
  std::string arch;
  std::filesystem::path archive;
  std::filesystem::path dir;
};

// Copies and signs the archive, then points latest/VERSION at it (written
// last, each file through a rename, so a reader never sees a version whose
// files are missing). Fails on a version that does not parse, a platform
// without an artifact name, a part that could not be a URL segment, or an
// unusable key, and on an archive that is not a zip or whose top-level
// VERSION file is missing or names another version.
base::Error publish(const PublishRequest& request);

}  // namespace release
