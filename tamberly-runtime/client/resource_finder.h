#pragma once

#include <string_view>

namespace tamberly::client {

class Resource;

// Finds a resource by name: a package finds its top-level resources, a
// resource its sub-resources.
class ResourceFinder {
 public:
  virtual ~ResourceFinder() = default;
  // The resource of that name (case kept), or null.
  virtual const Resource* FindResource(std::string_view name) const = 0;
};

}  // namespace tamberly::client
