// The canonical form of a request that the v1 signature covers: the signed
// header block, the canonical path and the canonical query.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/http.h"

namespace plinth::signingv1 {

// The header part of one signing (collected, sorted and rendered once).
struct SignedHeaderBlock {
  std::vector<std::string> orderedNames;  // byte order, as stored
  std::string signedHeaderNames;          // lower-cased names joined by ";"
  std::vector<std::string> lines;         // "Name:v1,v2" with trimmed values
  std::string canonicalHeaders;           // lines joined by "\n"
};

// Collects the headers whose stored name equals one of `names` exactly (so
// only canonical forms match); each name appears once, with all its values
// in request order.
SignedHeaderBlock buildSignedHeaderBlock(const base::Headers& headers, const std::vector<std::string_view>& names);

// The canonical path: for an opaque URL, "/" and its pieces after the third
// "/"-separated one; otherwise the escaped path. Empty becomes "/".
std::string getURIPath(const base::Url& url);

// The query form-encoded with sorted keys and "%20" for spaces (never "+").
std::string canonicalQuery(std::string_view rawQuery);

}  // namespace plinth::signingv1
