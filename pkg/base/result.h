// Result<T>: a value or the error that prevented it.
#pragma once

#include <expected>

#include "pkg/base/error.h"

namespace base {

template <class T>
using Result = std::expected<T, Error>;

// fail turns an error into the unexpected side of any Result.
inline std::unexpected<Error> fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace base
