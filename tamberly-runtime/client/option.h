// Options: settings applied, in list order, to whatever object is being
// configured (a service client, a client configuration, a transport). Each
// option acts only on the kinds of target it knows and succeeds, doing
// nothing, on any other.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "pkg/base/error.h"

namespace tamberly::client {

// The base of every object options can be applied to. An option finds out
// the target's kind with dynamic_cast.
class OptionTarget {
 public:
  virtual ~OptionTarget() = default;

 protected:
  OptionTarget() = default;
  OptionTarget(const OptionTarget&) = default;
  OptionTarget& operator=(const OptionTarget&) = default;
};

// One setting. Options are immutable and may be shared between threads and
// applied to any number of targets.
class Option {
 public:
  virtual ~Option() = default;
  // Applies the setting to target when it is of a kind the option knows.
  virtual base::Error Apply(OptionTarget& target) const = 0;
};

using OptionPtr = std::shared_ptr<const Option>;
using Options = std::vector<OptionPtr>;

// An option made of a function of the target.
OptionPtr OptionFunc(std::function<base::Error(OptionTarget&)> fn);

// Applies the options to target in order; the first error stops and is
// returned. Null entries are skipped.
base::Error ApplyOptions(OptionTarget& target, const Options& options);

}  // namespace tamberly::client
