// The download area under "/desktop": files of a release folder laid out as
// the updater reads them (latest/VERSION, <version>/<platform>/<arch>/
// <artifact> and its ".sig"), served read-only with GET.
#pragma once

#include <filesystem>
#include <string_view>

#include "tools/platform-sim/reply.h"

namespace platformsim {

inline constexpr std::string_view kDownloadPrefix = "/desktop";

class Downloads {
 public:
  explicit Downloads(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }

  // The file for a request path below "/desktop/", or 404 for anything
  // missing, a folder, or a path with "..", "." or empty segments.
  Reply serve(std::string_view path) const;

 private:
  std::filesystem::path root_;
};

}  // namespace platformsim
