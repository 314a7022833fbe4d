/*
 * Lower-cases the parts of a struct path as they are parsed and joins them with dots into a
 * media-type name on demand. Since folding happens on the way in, comparing paths and building
 * names need none.
 */
#include "tamberly-runtime/client/module_path.h"

namespace tamberly::client {

namespace {
constexpr std::string_view kTreePrefix = "application/tamberly";
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes outside A to Z pass through, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

ModulePath ParseModulePath(std::string_view ns, std::string_view name) {
  ModulePath path;
  path.namespace_ = asciiLower(ns);
  path.name_ = asciiLower(name);
  return path;
}

std::string ModulePath::MIMETreeName() const {
  std::string out;
  AppendMIMETreeName(out);
  return out;
}

void ModulePath::AppendMIMETreeName(std::string& builder) const {
  // The 2 stands for the two dots, so the appends below need no further allocation.
  builder.reserve(builder.size() + kTreePrefix.size() + namespace_.size() + name_.size() + 2);
  builder += kTreePrefix;
  builder += '.';
  builder += namespace_;
  builder += '.';
  builder += name_;
}

StructName ParseStructName(std::string_view name) {
  StructName out;
  out.name_ = asciiLower(name);
  return out;
}

std::string StructPath::MIMEName() const {
  std::string out;
  AppendMIMEName(out);
  return out;
}

void StructPath::AppendMIMEName(std::string& builder) const {
  module_.AppendMIMETreeName(builder);
  builder += '.';
  builder += name_.String();
}

std::string StructPath::MIMENameJSONHTTP() const { return MIMEName() + "+json"; }

}  // namespace tamberly::client
