/*
 * Stores a module's types and resources and answers lookups on them. Types pass through
 * registerType, whether declared by NewType or brought in by Import, and it decides whether a type
 * also gets a local name. Resources pass through adopt, which takes ownership and indexes them by
 * unique name; the lookup maps hold plain pointers into that owned list.
 */
#include "tamberly-runtime/client/package.h"

#include "tamberly-runtime/client/operation.h"
#include "tamberly-runtime/client/registry_errors.h"
#include "tamberly-runtime/client/resource.h"

namespace tamberly::client {

Package::Package(ModulePath path) : path_(std::move(path)) {}
Package::~Package() = default;

std::shared_ptr<Package> NewPackage(ModulePath path) {
  return std::make_shared<Package>(std::move(path));
}

std::pair<StructDefinition, base::Error> Package::NewType(std::string_view name,
                                                          client::TypeBuilder builder) {
  // Built before registration, so the caller gets a usable definition even when the name is taken.
  StructDefinition definition(this, std::move(builder),
                              NewStructPath(path_, ParseStructName(name)));
  base::Error err = registerType(definition);
  return {std::move(definition), std::move(err)};
}

base::Error Package::registerType(const StructDefinition& definition) {
  const StructPath& path = definition.Path();
  if (path.Module().Equal(path_)) {
    const std::string& name = path.Name().String();
    // This check comes before either map is changed, so a refused duplicate leaves the first
    // definition in both.
    if (localTypes_.contains(name)) return base::Error::make<TypeAlreadyExistsError>(name);
    localTypes_.emplace(name, definition);
  }
  allTypes_.insert_or_assign(path.ID(), definition);
  return {};
}

base::Error Package::Import(const Package& other) {
  for (const auto& [name, definition] : other.localTypes_) {
    // Types registered before a failing one stay registered; nothing is rolled back.
    if (auto err = registerType(definition)) return err;
  }
  return {};
}

base::Result<StructDefinition> Package::TypeByPath(const StructPath& path) const {
  std::string id = path.String();
  auto it = allTypes_.find(id);
  if (it == allTypes_.end()) return base::fail(base::Error::make<TypeNotFoundError>(id));
  return it->second;
}

base::Result<StructDefinition> Package::TypeByName(std::string_view name) const {
  auto it = localTypes_.find(name);
  if (it == localTypes_.end())
    return base::fail(base::Error::make<TypeNotFoundError>(std::string(name)));
  return it->second;
}

std::vector<StructDefinition> Package::Types() const {
  std::vector<StructDefinition> out;
  out.reserve(localTypes_.size());
  for (const auto& [name, definition] : localTypes_) out.push_back(definition);
  return out;
}

Resource* Package::adopt(std::unique_ptr<Resource> resource) {
  Resource* raw = resource.get();
  // Growing the vector moves the unique_ptrs and not the resources, so the raw pointers in the
  // maps remain valid.
  owned_.push_back(std::move(resource));
  uniqueResources_.insert_or_assign(raw->PackageUniqueName(), raw);
  return raw;
}

base::Result<Resource*> Package::NewResource(std::string_view name) {
  if (resources_.contains(name)) return base::fail(base::Error::make<ResourceAlreadyExistsError>());
  std::string text(name);
  // A top-level resource has no parent prefix, so its name serves as its unique name too.
  Resource* res = adopt(std::unique_ptr<Resource>(new Resource(this, text, text)));
  resources_.emplace(std::move(text), res);
  return res;
}

const Resource* Package::FindResource(std::string_view name) const {
  auto it = resources_.find(name);
  return it == resources_.end() ? nullptr : it->second;
}

const Resource* Package::FindUniqueResource(std::string_view name) const {
  auto it = uniqueResources_.find(name);
  return it == uniqueResources_.end() ? nullptr : it->second;
}

}  // namespace tamberly::client
