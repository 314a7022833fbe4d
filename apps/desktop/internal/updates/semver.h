// The program's semantic-version ordering: MAJOR.MINOR.PATCH with optional
// prerelease identifiers; build metadata is accepted and dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/result.h"

namespace desktop::updates {

// A parsed version. `prerelease` is empty for a release.
struct Semver {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;
};

// Parses "1.2.3", "v1.2.3-rc.1+build.5" and the like (white space around the
// text and one leading "v" are ignored; leading zeros are allowed). Fails with
// "empty version", "version %q has empty build metadata", "empty prerelease",
// "empty prerelease identifier", "prerelease identifier %q is not
// alphanumeric", "version %q is not MAJOR.MINOR.PATCH" or "version component
// %q is not a number".
base::Result<Semver> parseSemver(std::string_view text);

// -1, 0 or 1 as a orders before, with or after b.
int compare(const Semver& a, const Semver& b);
// The prerelease part of compare: an empty list (a release) orders last.
int comparePrerelease(const std::vector<std::string>& a, const std::vector<std::string>& b);
// One identifier pair: numbers by value, a number before a word, words byte by byte.
int compareIdentifier(std::string_view a, std::string_view b);

// Whether candidate orders strictly after current. Fails with "offered
// version: %w" or "running version: %w" when either does not parse.
base::Result<bool> IsNewer(std::string_view candidate, std::string_view current);

// The text without white space around it (space, tab, line breaks, form feed).
std::string_view trimSpace(std::string_view text);

}  // namespace desktop::updates
