/*
 * Loads YAML files and walks their contents. loadYamlFile turns a path into a node tree,
 * parseDocument runs a caller's reader over that tree, and both turn yaml-cpp's exceptions into
 * returned errors. loadProfilesFile chains the two, calling forEachEntry for the root and again
 * for "profiles". A missing file travels as an empty optional, apart from a failure; an empty file
 * gives a null node, which forEachEntry takes as no entries. Syntax and shape errors count lines
 * from one.
 */
#include "pkg/clients/plinth-sdk/configurator/yaml_file.h"

#include <cerrno>
#include <set>

#include "pkg/base/env.h"
#include "pkg/base/errno_text.h"
#include "pkg/base/read_regular_file.h"

namespace plinth::configurator {

namespace {

// nullopt: the file does not exist.
base::Result<std::optional<std::string>> readWholeFile(const std::string& path) {
  using Step = base::FileReadFault::Step;
  auto content = base::readRegularFile(path, base::Links::Follow);
  if (content) return std::optional<std::string>(std::move(*content));
  const base::FileReadFault fault = content.error();
  switch (fault.step) {
    case Step::Open:
      // Only ENOENT from the open counts as missing; a refused permission, for example, stays an
      // error and does not pass for an empty configuration.
      if (fault.err == ENOENT) return std::optional<std::string>();
      return base::fail(base::newError("open {}: {}", path, base::errnoText(fault.err)));
    case Step::Stat:
      return base::fail(base::newError("stat {}: {}", path, base::errnoText(fault.err)));
    case Step::NotRegular:
      // A folder reads as EISDIR; a FIFO or device is never waited on.
      if (fault.err != 0) return base::fail(base::newError("read {}: {}", path, base::errnoText(fault.err)));
      return base::fail(base::newError("read {}: not a regular file", path));
    case Step::Read:
      break;
  }
  return base::fail(base::newError("read {}: {}", path, base::errnoText(fault.err)));
}

const char* kindName(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: return "mapping";
    case YAML::NodeType::Sequence: return "sequence";
    case YAML::NodeType::Scalar: return "scalar";
    default: return "null";
  }
}

base::Error shapeError(std::string_view where, const YAML::Node& node, std::string_view want) {
  return base::Error::make<YamlShapeError>(
      fmt::format("yaml: line {}: cannot read a {} as {} ({})", node.Mark().line + 1, kindName(node), where, want));
}

}  // namespace

base::Result<std::optional<YAML::Node>> loadYamlFile(std::string_view path, std::string_view what) {
  auto content = readWholeFile(base::expandEnv(path));
  if (!content) return base::fail(base::wrap(content.error(), "failed to read {}", what));
  if (!content->has_value()) return std::optional<YAML::Node>();
  try {
    return std::optional<YAML::Node>(YAML::Load(**content));
  } catch (const YAML::Exception& e) {
    // e.msg and the mark describe the fault; what() would prefix "yaml-cpp:".
    auto cause = base::Error::make<YamlShapeError>(
        fmt::format("yaml: line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg));
    return base::fail(base::wrap(cause, "failed to parse {}", what));
  }
}

base::Error parseDocument(const YAML::Node& doc, std::string_view what,
                          const std::function<base::Error(const YAML::Node&)>& read) {
  base::Error err;
  try {
    err = read(doc);
  } catch (const YAML::Exception& e) {
    // Conversions inside the reader may throw; caught here, they get the same prefix as errors the
    // reader returns.
    err = base::Error::make<YamlShapeError>(fmt::format("yaml: line {}: {}", e.mark.line + 1, e.msg));
  }
  if (err) return base::wrap(err, "failed to parse {}", what);
  return {};
}

base::Error forEachEntry(const YAML::Node& node, std::string_view where,
                         const std::function<base::Error(const std::string&, const YAML::Node&)>& fn) {
  if (!node.IsDefined() || node.IsNull()) return {};
  if (!node.IsMap()) return shapeError(where, node, "want a mapping");
  std::set<std::string, std::less<>> seen;
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) return shapeError(where, entry.first, "keys must be scalars");
    const std::string& key = entry.first.Scalar();
    // Keys compare by their text, so 1 and "1" count as the same. The check comes before fn, so a
    // repeated key cannot overwrite what the first one gave.
    if (!seen.insert(key).second) {
      return base::Error::make<YamlShapeError>(
          fmt::format("yaml: line {}: a key of {} is given twice", entry.first.Mark().line + 1, where));
    }
    // Entries before the failing one have already reached fn, so a caller may hold a partial
    // record.
    if (auto err = fn(key, entry.second)) return err;
  }
  return {};
}

base::Result<std::string> scalarText(const YAML::Node& node, std::string_view where) {
  if (!node.IsDefined() || node.IsNull()) return std::string();
  if (!node.IsScalar()) return base::fail(shapeError(where, node, "want a scalar"));
  // The text is returned unconverted: 007 stays "007".
  return node.Scalar();
}

base::Error loadProfilesFile(std::string_view path, std::string_view what, std::string_view where,
                             const std::function<base::Error(const std::string& name, const YAML::Node& entry)>& readEntry) {
  auto doc = loadYamlFile(path, what);
  if (!doc) return doc.error();
  if (!doc->has_value()) return {};
  return parseDocument(**doc, what, [&](const YAML::Node& root) -> base::Error {
    return forEachEntry(root, where, [&](const std::string& key, const YAML::Node& value) {
      // Returning no error lets the walk go on past other top-level keys.
      if (key != "profiles") return base::Error();
      return forEachEntry(value, "profiles", readEntry);
    });
  });
}

}  // namespace plinth::configurator
