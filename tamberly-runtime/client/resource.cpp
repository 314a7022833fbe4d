/*
 * Builds and looks up the tree of named resources and operations of a package. A new sub-resource
 * is handed to the package as its owner, while the parent keeps a plain pointer under the short
 * name; operations are owned by their resource. Both creation methods refuse a duplicate before
 * they change anything.
 */
#include "tamberly-runtime/client/resource.h"

#include "tamberly-runtime/client/operation.h"
#include "tamberly-runtime/client/package.h"
#include "tamberly-runtime/client/registry_errors.h"

namespace tamberly::client {

namespace {
// Schemas keep a resource's operations few; reserving avoids regrowth while
// a package is built.
constexpr std::size_t kReservedOperations = 50;
}  // namespace

Resource::Resource(client::Package* pkg, std::string name, std::string packageUniqueName)
    : pkg_(pkg), name_(std::move(name)), packageUniqueName_(std::move(packageUniqueName)) {
  list_.reserve(kReservedOperations);
}

// Defined here, where operation.h makes Operation complete, because destroying ops_ deletes the
// operations.
Resource::~Resource() = default;

base::Result<Resource*> Resource::NewSubResource(std::string_view name) {
  if (subResources_.contains(name))
    return base::fail(base::Error::make<ResourceAlreadyExistsError>());
  std::string text(name);
  // The constructor is private, so make_unique cannot call it. "Machine" with sub-resource
  // "Metrics" gives "MachineMetrics".
  Resource* sub =
      pkg_->adopt(std::unique_ptr<Resource>(new Resource(pkg_, text, packageUniqueName_ + text)));
  subResources_.emplace(std::move(text), sub);
  return sub;
}

const Resource* Resource::FindResource(std::string_view name) const {
  auto it = subResources_.find(name);
  return it == subResources_.end() ? nullptr : it->second;
}

base::Result<Operation*> Resource::NewOperation(std::string_view name) {
  if (ops_.contains(name)) return base::fail(base::Error::make<OperationAlreadyExistsError>());
  auto op = std::make_unique<Operation>(this, std::string(name));
  // Taken before op is moved away; the map keeps the object at the same address.
  Operation* raw = op.get();
  ops_.emplace(std::string(name), std::move(op));
  list_.push_back(raw);
  return raw;
}

const Operation* Resource::FindOperation(std::string_view name) const {
  auto it = ops_.find(name);
  return it == ops_.end() ? nullptr : it->second.get();
}

}  // namespace tamberly::client
