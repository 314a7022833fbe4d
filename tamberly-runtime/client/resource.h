// Resource: a named group of operations in a package, possibly under a
// parent resource. Built with its package, then only read.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/result.h"
#include "tamberly-runtime/client/resource_finder.h"

namespace tamberly::client {

class Package;
class Operation;

class Resource : public ResourceFinder {
 public:
  ~Resource() override;
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;

  // A new sub-resource whose unique name is this resource's unique name
  // followed by `name`, also entered in the package's unique names;
  // ResourceAlreadyExistsError when this resource has one of that name.
  base::Result<Resource*> NewSubResource(std::string_view name);
  // The sub-resource of that name, or null.
  const Resource* FindResource(std::string_view name) const override;

  // A new operation, listed after the earlier ones;
  // OperationAlreadyExistsError when one of that name exists.
  base::Result<Operation*> NewOperation(std::string_view name);
  // The operation of that name, or null.
  const Operation* FindOperation(std::string_view name) const;
  // The operations in the order they were created.
  const std::vector<Operation*>& Operations() const { return list_; }

  // The name as declared, case kept (e.g. "Metrics").
  const std::string& Name() const { return name_; }
  // The name unique in the package (e.g. "MachineMetrics").
  const std::string& PackageUniqueName() const { return packageUniqueName_; }
  const client::Package* Package() const { return pkg_; }

 private:
  friend class client::Package;
  Resource(client::Package* pkg, std::string name, std::string packageUniqueName);

  client::Package* pkg_;
  std::string name_;
  std::string packageUniqueName_;
  std::map<std::string, std::unique_ptr<Operation>, std::less<>> ops_;
  std::vector<Operation*> list_;
  std::map<std::string, Resource*, std::less<>> subResources_;
};

}  // namespace tamberly::client
