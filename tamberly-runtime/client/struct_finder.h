// StructDefinitionFinder: finds the record type a response names, in the
// built-in package or in the package of the operation being called.
#pragma once

#include "pkg/base/result.h"
#include "tamberly-runtime/client/package.h"

namespace tamberly::client {

// Holds two packages by reference; both must outlive the finder. Safe to use
// from any thread.
class StructDefinitionFinder {
 public:
  StructDefinitionFinder(const Package& builtin, const Package& user)
      : builtinPackage_(&builtin), userPackage_(&user) {}

  const Package& Builtin() const { return *builtinPackage_; }
  const Package& User() const { return *userPackage_; }

  // A path in the built-in module is looked up in the built-in package only,
  // any other path in the user package only. TypeNotFoundError when absent.
  base::Result<StructDefinition> Find(const StructPath& path) const;

 private:
  const Package* builtinPackage_;
  const Package* userPackage_;
};

inline StructDefinitionFinder NewMultiPackageStructFinder(const Package& builtin,
                                                          const Package& user) {
  return StructDefinitionFinder(builtin, user);
}

}  // namespace tamberly::client
