// A response body that hands out its bytes a few at a time, the way a
// network transfer splits them, so readers meet every split point.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "pkg/base/http.h"

namespace fuzzing {

// Each read gives at most `chunk` bytes (at least 1).
std::unique_ptr<base::BodyReader> chunkedReader(std::string bytes, std::size_t chunk);

// A chunk size from 1 to 16 that follows from the input's length, so that the
// same input always splits the same way and a corpus replays exactly.
inline std::size_t chunkSizeFor(std::size_t inputSize) { return 1 + inputSize % 16; }

}  // namespace fuzzing
