/*
 * Turns version text into numbers and prerelease identifiers and orders two such versions. Parsing
 * peels the text from the outside in: white space, one "v", build metadata, prerelease, and then
 * the three numbers. Comparison runs from the most to the least significant part and stops at the
 * first difference. IsNewer joins the two and says which side did not parse.
 */
#include "apps/desktop/internal/updates/semver.h"

#include <charconv>

#include "pkg/base/quote.h"

namespace desktop::updates {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// An unsigned decimal number of digits only that fits in 64 bits.
bool parseNumber(std::string_view text, std::uint64_t& out) {
  // Without this an empty part, as in "1..3", would pass the digit loop.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // The text is all digits by now, so what can still fail is a value above 64 bits, which
  // from_chars reports through `ec`.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Keeps empty parts, so "rc..1" gives "rc", "" and "1" and the caller can reject the gap. The
// parts are views into `text` and live only as long as it does.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

template <class T>
int sign(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

base::Result<Semver> parseSemver(std::string_view text) {
  std::string_view rest = trimSpace(text);
  if (rest.starts_with('v')) rest.remove_prefix(1);
  if (rest.empty()) return base::fail(base::newError("empty version"));

  // Cut off before looking for a dash, because metadata may contain one: "1.2.3+a-b" has no
  // prerelease. Apart from being non-empty, the metadata is not checked.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    if (plus + 1 == rest.size()) {
      return base::fail(base::newError("version {} has empty build metadata", base::quote(rest)));
    }
    rest = rest.substr(0, plus);
  }

  Semver version;
  std::string_view core = rest;
  // Only the first dash separates, so later ones stay in the identifiers: "1.2.3-x-y" gives "x-y".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    if (rest.back() == '-') return base::fail(base::newError("empty prerelease"));
    for (std::string_view id : split(rest.substr(dash + 1), '.')) {
      if (id.empty()) return base::fail(base::newError("empty prerelease identifier"));
      for (char c : id) {
        if (!isIdentifierChar(c)) {
          return base::fail(
              base::newError("prerelease identifier {} is not alphanumeric", base::quote(id)));
        }
      }
      version.prerelease.emplace_back(id);
    }
    core = rest.substr(0, dash);
  }

  const auto parts = split(core, '.');
  if (parts.size() != 3) {
    return base::fail(base::newError("version {} is not MAJOR.MINOR.PATCH", base::quote(core)));
  }
  std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!parseNumber(parts[i], *fields[i])) {
      return base::fail(
          base::newError("version component {} is not a number", base::quote(parts[i])));
    }
  }
  return version;
}

int compareIdentifier(std::string_view a, std::string_view b) {
  std::uint64_t na = 0;
  std::uint64_t nb = 0;
  const bool aNumeric = parseNumber(a, na);
  const bool bNumeric = parseNumber(b, nb);
  // By value, so "10" orders after "9" and "01" equals "1".
  if (aNumeric && bNumeric) return sign(na, nb);
  if (aNumeric) return -1;
  if (bNumeric) return 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int comparePrerelease(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() && b.empty()) return 0;
  // Having no prerelease means a release, which orders after its own prereleases.
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (const int c = compareIdentifier(a[i], b[i]); c != 0) return c;
  }
  // When the shared identifiers are equal the longer list is newer: "alpha.1" follows "alpha".
  return sign(a.size(), b.size());
}

int compare(const Semver& a, const Semver& b) {
  if (const int c = sign(a.major, b.major); c != 0) return c;
  if (const int c = sign(a.minor, b.minor); c != 0) return c;
  if (const int c = sign(a.patch, b.patch); c != 0) return c;
  return comparePrerelease(a.prerelease, b.prerelease);
}

base::Result<bool> IsNewer(std::string_view candidate, std::string_view current) {
  // Parsed first, so if both texts are bad the error names the offered one.
  auto offered = parseSemver(candidate);
  if (!offered) return base::fail(base::wrap(offered.error(), "offered version"));
  auto running = parseSemver(current);
  if (!running) return base::fail(base::wrap(running.error(), "running version"));
  return compare(*offered, *running) > 0;
}

}  // namespace desktop::updates
