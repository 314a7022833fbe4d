/*
 * Compares modules first, so a missing built-in name fails without a try in the user package.
 */
#include "tamberly-runtime/client/struct_finder.h"

namespace tamberly::client {

base::Result<StructDefinition> StructDefinitionFinder::Find(const StructPath& path) const {
  if (path.Module().Equal(builtinPackage_->Path())) return builtinPackage_->TypeByPath(path);
  return userPackage_->TypeByPath(path);
}

}  // namespace tamberly::client
