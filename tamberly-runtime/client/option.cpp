/*
 * Wraps a plain function as an Option and runs option lists against a target, stopping at the
 * first error.
 */
#include "tamberly-runtime/client/option.h"

namespace tamberly::client {

namespace {

class FuncOption final : public Option {
 public:
  explicit FuncOption(std::function<base::Error(OptionTarget&)> fn) : fn_(std::move(fn)) {}
  base::Error Apply(OptionTarget& target) const override {
    // Calling an empty std::function would throw, so an option without a function succeeds and
    // does nothing.
    return fn_ ? fn_(target) : base::Error();
  }

 private:
  std::function<base::Error(OptionTarget&)> fn_;
};

}  // namespace

OptionPtr OptionFunc(std::function<base::Error(OptionTarget&)> fn) {
  return std::make_shared<const FuncOption>(std::move(fn));
}

base::Error ApplyOptions(OptionTarget& target, const Options& options) {
  for (const auto& option : options) {
    if (!option) continue;
    if (auto err = option->Apply(target)) return err;
  }
  return {};
}

}  // namespace tamberly::client
