/*
 * Examines one file for the diagnostics report and turns the result into JSON. check expands the
 * template and hands over to checkPath, which fills the result step by step and returns at the
 * first failure, keeping what it has learned.
 */
#include "apps/desktop/internal/prefs/file_check.h"

#include <nlohmann/json.hpp>

#include <cerrno>

#include <fmt/format.h>

#include "apps/desktop/internal/prefs/file_status.h"
#include "pkg/base/env.h"
#include "pkg/base/errno_text.h"
#include "pkg/base/time.h"

namespace desktop::prefs {

nlohmann::ordered_json FileCheck::toJSON() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (!Template.empty()) out["template"] = Template;
  out["path"] = Path;
  out["exists"] = Exists;
  out["readable"] = Readable;
  if (!Problem.empty()) out["problem"] = Problem;
  out["size"] = Size;
  if (!ModifiedAt.empty()) out["modifiedAt"] = ModifiedAt;
  return out;
}

// nlohmann::json finds this overload by argument-dependent lookup, so a FileCheck can be assigned
// straight to a JSON value.
void to_json(nlohmann::ordered_json& out, const FileCheck& check) { out = check.toJSON(); }

FileCheck check(std::string_view pathTemplate) {
  return checkPath(base::expandEnv(pathTemplate), pathTemplate);
}

FileCheck checkPath(std::string_view path, std::string_view pathTemplate) {
  FileCheck out;
  out.Path = path;
  out.Template = pathTemplate;

  const auto status = fileStatus(out.Path);
  if (!status) {
    if (status.error() != ENOENT) out.Problem = fmt::format("stat {}: {}", out.Path, base::errnoText(status.error()));
    return out;
  }
  out.Exists = true;
  out.Size = status->size;
  out.ModifiedAt = base::Time::fromUnix(status->modifiedUnixSeconds).inLocal().toRFC3339();

  // A status can be readable while the file is not, so only opening it settles Readable. On
  // failure, Exists, Size and ModifiedAt stay filled.
  if (const int err = openAndClose(out.Path); err != 0) {
    out.Problem = fmt::format("open {}: {}", out.Path, base::errnoText(err));
    return out;
  }
  out.Readable = true;
  return out;
}

}  // namespace desktop::prefs
