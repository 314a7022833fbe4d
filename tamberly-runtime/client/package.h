// Package: the in-memory schema of one module: its record types (its own and
// imported ones), its resource tree and its annotations.
//
// A package is built on one thread (start-up code, or a once-guard) and is
// only read afterwards, from any number of threads without locks. Resources,
// operations and definitions live as long as their package; a package must
// not move, so it is always held through NewPackage's pointer.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/result.h"
#include "tamberly-runtime/client/annotation.h"
#include "tamberly-runtime/client/module_path.h"
#include "tamberly-runtime/client/resource_finder.h"
#include "tamberly-runtime/client/struct_definition.h"

namespace tamberly::client {

class Resource;

class Package : public AnnotationContainer, public ResourceFinder {
 public:
  explicit Package(ModulePath path);
  ~Package() override;
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  const ModulePath& Path() const { return path_; }

  // Declares a local record type: the name is lower-cased and joined to the
  // package's module path. The definition is returned even when registering
  // it failed (TypeAlreadyExistsError); then the error is set as well.
  std::pair<StructDefinition, base::Error> NewType(std::string_view name,
                                                   client::TypeBuilder builder);

  // Registers a definition. One of this package's module is a local type:
  // a second local type of the same name fails with TypeAlreadyExistsError
  // and registers nothing. Every definition, local or not, is then stored
  // by struct path, replacing an earlier one of the same path.
  base::Error registerType(const StructDefinition& definition);

  // Registers every local type of `other` here; the first error ends the
  // import and is returned. Imported types are found by path only.
  base::Error Import(const Package& other);

  // The type of that struct path, own or imported; TypeNotFoundError
  // ("type not found <path>") when absent.
  base::Result<StructDefinition> TypeByPath(const StructPath& path) const;
  // The local type stored under exactly that name (local names are lower
  // case); TypeNotFoundError ("type not found <name>") when absent.
  base::Result<StructDefinition> TypeByName(std::string_view name) const;
  // The local types, in no fixed order.
  std::vector<StructDefinition> Types() const;

  // A new top-level resource whose unique name is its name;
  // ResourceAlreadyExistsError when one of that name exists.
  base::Result<Resource*> NewResource(std::string_view name);
  // The top-level resource of that name, or null.
  const Resource* FindResource(std::string_view name) const override;
  // Any resource by package-unique name (e.g. "MachineMetrics"), or null.
  const Resource* FindUniqueResource(std::string_view name) const;

 private:
  friend class Resource;
  Resource* adopt(std::unique_ptr<Resource> resource);

  ModulePath path_;
  std::map<std::string, Resource*, std::less<>> resources_;
  std::map<std::string, Resource*, std::less<>> uniqueResources_;
  std::map<StructPathID, StructDefinition, std::less<>> allTypes_;
  std::map<std::string, StructDefinition, std::less<>> localTypes_;
  std::vector<std::unique_ptr<Resource>> owned_;
};

// An empty package of that module path.
std::shared_ptr<Package> NewPackage(ModulePath path);

}  // namespace tamberly::client
