// How deeply a JSON text nests, found without parsing it. Readers of outside
// JSON check this first: the libraries that copy, compare and write parsed
// values recurse once per level, so a text of a few hundred kilobytes made of
// nothing but brackets would otherwise end the process on its stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

// Plenty for every record the app exchanges.
inline constexpr std::size_t kMaxJsonNesting = 64;

// True when no array or object in `text` sits more than `maxDepth` levels
// deep (a top-level [] is level 1). Brackets inside strings do not count.
// The text need not be valid JSON: this only bounds what a parser would
// build from it. Linear time, constant space.
bool jsonNestsWithin(std::string_view text, std::size_t maxDepth = kMaxJsonNesting);

}  // namespace base
