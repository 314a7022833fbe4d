/*
 * Holds the error functions that need no template, among them the default of no cause.
 */
#include "pkg/base/error.h"

namespace base {

Error ErrorNode::cause() const { return {}; }

Error Error::cause() const { return node_ ? node_->cause() : Error(); }

Error wrapText(Error cause, std::string text) {
  return Error::make<WrappedError>(std::move(text), std::move(cause));
}

Error endOfInput() {
  // Built once, on the first call; later calls share the node.
  static const Error eof = Error::make<EndOfInput>();
  return eof;
}

}  // namespace base
