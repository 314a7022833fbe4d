// The program's version as built ("0.0.4").
//
// Defined by the version library the program links (fh::app_version, or one
// made with fh_app_version_library), not by the libraries that read it, so a
// test build of another version changes one link line and nothing else.
#pragma once

#include <string_view>

namespace desktop::buildinfo {

std::string_view Version();

}  // namespace desktop::buildinfo
