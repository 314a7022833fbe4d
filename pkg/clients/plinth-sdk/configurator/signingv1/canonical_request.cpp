/*
 * Builds the text forms of a request's headers, path and query that go into its signature. The
 * three public functions are independent of each other and keep no state. buildSignedHeaderBlock
 * works in two passes, first grouping values by name, then sorting the groups and rendering them.
 * Any change in order, separators or trimming here changes the signed bytes.
 */
#include "pkg/clients/plinth-sdk/configurator/signingv1/canonical_request.h"

#include <algorithm>

namespace plinth::signingv1 {

namespace {

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kSpace);
  // For " a b " first is 1 and last is 3, giving the three characters "a b"; inner spaces stay.
  return s.substr(first, last - first + 1);
}

}  // namespace

SignedHeaderBlock buildSignedHeaderBlock(const base::Headers& headers, const std::vector<std::string_view>& names) {
  SignedHeaderBlock block;
  // name -> values, in the order names were first met.
  std::vector<std::pair<std::string, std::vector<std::string_view>>> collected;
  for (const auto& [name, value] : headers.entries()) {
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    auto it = std::find_if(collected.begin(), collected.end(), [&](const auto& c) { return c.first == name; });
    if (it == collected.end()) {
      collected.emplace_back(name, std::vector<std::string_view>{});
      // emplace_back may move the vector's storage, so the iterator is taken again afterwards.
      it = std::prev(collected.end());
    }
    it->second.push_back(value);
  }
  // Sorting uses the stored spelling, and the lower-cased list below keeps that order instead of
  // being sorted again.
  std::sort(collected.begin(), collected.end(),
            [](const auto& a, const auto& b) { return std::string_view(a.first).compare(b.first) < 0; });

  for (const auto& [name, values] : collected) {
    block.orderedNames.push_back(name);
    if (!block.signedHeaderNames.empty()) block.signedHeaderNames += ';';
    for (char c : name) {
      block.signedHeaderNames += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string line = name;
    line += ':';
    // Values are trimmed one by one before joining: " 1 " and "2" under X-A give "X-A:1,2".
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) line += ',';
      line += trimSpace(values[i]);
    }
    if (!block.canonicalHeaders.empty()) block.canonicalHeaders += '\n';
    block.canonicalHeaders += line;
    block.lines.push_back(std::move(line));
  }
  return block;
}

std::string getURIPath(const base::Url& url) {
  std::string uri;
  if (!url.opaque.empty()) {
    // "//host/a/b" splits into "", "", "host", "a", "b": the path starts at the fourth piece.
    std::size_t pos = 0;
    int slashes = 0;
    // Leaves pos just after the third slash. In "//host/a/b" it moves to 1, 2 and 7, so the rest
    // is "a/b" and the result "/a/b"; "//host" runs out after two slashes and stays "/".
    while (slashes < 3 && pos != std::string::npos) {
      pos = url.opaque.find('/', pos);
      if (pos != std::string::npos) {
        ++pos;
        ++slashes;
      }
    }
    // Fewer than three pieces cannot come from a service endpoint; they sign as "/".
    uri = "/";
    if (slashes == 3) uri += url.opaque.substr(pos);
  } else {
    uri = url.path;
  }
  if (uri.empty()) uri = "/";
  return uri;
}

std::string canonicalQuery(std::string_view rawQuery) {
  if (rawQuery.empty()) return {};
  std::string encoded = base::encodeQuery(base::parseQuery(rawQuery));
  std::string out;
  out.reserve(encoded.size());
  for (char c : encoded) {
    // Form encoding writes a space as '+' and a literal plus as "%2B", so a '+' found here can
    // only be a space: "a b" ends up as "a%20b".
    if (c == '+') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace plinth::signingv1
