// StructDefinition: one record type of a package, with the function that makes
// new empty records of it.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "tamberly-runtime/client/module_path.h"
#include "tamberly-runtime/client/struct.h"

namespace tamberly::client {

class Package;

// Makes a new, empty record of one type.
using TypeBuilder = std::function<std::shared_ptr<Struct>()>;

// A record type: its declaring package, its builder and its struct path. A
// default-made definition is empty (valid() is false). Copies are cheap
// enough to pass by value and may be read from any thread.
class StructDefinition {
 public:
  StructDefinition() = default;
  StructDefinition(const client::Package* pkg, client::TypeBuilder build, StructPath path)
      : pkg_(pkg), build_(std::move(build)), path_(std::move(path)) {}

  // The declaring package (null for an empty definition).
  const client::Package* Package() const { return pkg_; }
  const client::TypeBuilder& TypeBuilder() const { return build_; }
  const client::StructPath& Path() const { return path_; }

  bool valid() const { return static_cast<bool>(build_); }
  // A new empty record of this type; null for an empty definition.
  std::shared_ptr<Struct> New() const { return build_ ? build_() : nullptr; }

 private:
  const client::Package* pkg_ = nullptr;
  client::TypeBuilder build_;
  client::StructPath path_;
};

}  // namespace tamberly::client
