// What the diagnostics report says about one file: where it is, whether it
// exists and can be opened, its size and time. Never its content.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace desktop::prefs {

// JSON keys in order: "template" (left out when empty), "path", "exists",
// "readable", "problem" (left out when empty), "size", "modifiedAt" (left
// out when empty).
struct FileCheck {
  std::string Template;    // the path as written before expansion; "" for none
  std::string Path;        // the path actually used
  bool Exists = false;     // the file's status could be read
  bool Readable = false;   // the file could be opened for reading
  std::string Problem;     // why its status could not be read (other than absence) or it could not be opened
  std::int64_t Size = 0;   // bytes; 0 when it does not exist
  std::string ModifiedAt;  // RFC 3339, local time zone, whole seconds

  nlohmann::ordered_json toJSON() const;
  friend bool operator==(const FileCheck&, const FileCheck&) = default;
};

void to_json(nlohmann::ordered_json& out, const FileCheck& check);

// Expands $NAME and ${NAME} in `pathTemplate` from the environment (unset
// names empty), then checkPath. Any thread.
FileCheck check(std::string_view pathTemplate);

// Reads the file's status, then opens it for reading and closes it at once,
// without reading anything. A file that does not exist is no problem. Any
// thread.
FileCheck checkPath(std::string_view path, std::string_view pathTemplate);

}  // namespace desktop::prefs
