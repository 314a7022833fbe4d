// MIME: a parsed media type (RFC 2045 / RFC 9110 syntax) as the transport
// reads it from Content-Type headers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/base/result.h"
#include "tamberly-runtime/client/module_path.h"

namespace tamberly::client {

// The stream parameters of a multipart/mixed media type.
struct StreamHeader {
  std::string Boundary;
};

class MIME {
 public:
  // The type and subtype in lower case, cut before a "+json" that is not at
  // the very start (together with whatever follows it).
  const std::string& Type() const { return type_; }
  // Whether "+json" was cut from the type.
  bool HasJSONSuffix() const { return json_; }
  // The value of a parameter (names match ignoring letter case; values are
  // kept as written, quotes and escapes removed), or empty when absent.
  std::string Parameter(std::string_view name) const;
  const std::map<std::string, std::string, std::less<>>& Parameters() const { return params_; }

  // For multipart/mixed (any case): its boundary, or the error "boundary
  // missing in multipart stream" when it has none. Other types: nullopt.
  base::Result<std::optional<client::StreamHeader>> StreamHeader() const;

  // For types that begin with "application/tamberly": the struct path of
  // pieces 2, 3 (module) and 4 (name) of the type split at "."; fewer than
  // four pieces give the error "invalid struct path". Other types: nullopt.
  base::Result<std::optional<client::StructPath>> StructPath() const;

 private:
  friend base::Result<MIME> NewMIME(std::string_view text);
  std::string type_;
  std::map<std::string, std::string, std::less<>> params_;
  bool json_ = false;
};

// Parses a media type "type/subtype *(; name=value)"; values may be tokens
// or quoted strings. Malformed text is an error starting with "mime: ".
base::Result<MIME> NewMIME(std::string_view text);

}  // namespace tamberly::client
