// Reading the command-line tool's YAML files: path expansion, "missing means
// empty", the error texts both files share, and shape checks that report
// places and YAML kinds but never the file's content.
#pragma once

#include <yaml-cpp/yaml.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/base/result.h"

namespace plinth::configurator {

// The parsed document of one file, or nullopt when the file does not exist
// (missing file or missing directory). The path's $NAME and ${NAME} are
// expanded from the environment first. `what` names the file in errors:
// "failed to read <what>: <cause>", "failed to parse <what>: <cause>".
base::Result<std::optional<YAML::Node>> loadYamlFile(std::string_view path, std::string_view what);

// Reads a document into a record with `read`; its error becomes
// "failed to parse <what>: <cause>".
base::Error parseDocument(const YAML::Node& doc, std::string_view what,
                          const std::function<base::Error(const YAML::Node&)>& read);

// Loads a file whose document maps "profiles" to {name: entry} (other
// top-level keys ignored) and reads each entry with readEntry, in document
// order. A missing file reads as no profiles. Errors as loadYamlFile and
// parseDocument give them; `where` names the document in shape errors
// ("the credentials file").
base::Error loadProfilesFile(std::string_view path, std::string_view what, std::string_view where,
                             const std::function<base::Error(const std::string& name, const YAML::Node& entry)>& readEntry);

// The error of a document whose shape does not fit the file's record.
class YamlShapeError : public base::ErrorNode {
 public:
  explicit YamlShapeError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

// Calls fn(key, value) for each entry of a map node, in document order; a
// null node has no entries. Anything but a map, a non-scalar key or a key
// given twice is a YamlShapeError; fn's first error stops the walk.
base::Error forEachEntry(const YAML::Node& node, std::string_view where,
                         const std::function<base::Error(const std::string&, const YAML::Node&)>& fn);

// A scalar's text ("" for null or absent); a YamlShapeError for a map or a
// sequence.
base::Result<std::string> scalarText(const YAML::Node& node, std::string_view where);

}  // namespace plinth::configurator
