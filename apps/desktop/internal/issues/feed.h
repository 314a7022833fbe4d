// The client kind the issues client cache holds: one read of the feed.
#pragma once

#include <vector>

#include "apps/desktop/internal/issues/issue.h"
#include "pkg/base/context.h"
#include "pkg/base/result.h"

namespace desktop::issues {

// Implementations are immutable and may be used by several threads at once.
class Feed {
 public:
  virtual ~Feed() = default;
  // The account's triggered issues in feed order (at most 500), or the error
  // of the first page that failed; never a partial list.
  virtual base::Result<std::vector<Issue>> Open(const base::Context& ctx) const = 0;
};

}  // namespace desktop::issues
