// Names of schema modules and record types, and the media-type names derived
// from them. All values are immutable and safe to share between threads.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tamberly::client {

// The module a record type belongs to: a namespace and a name, both lower case.
class ModulePath {
 public:
  ModulePath() = default;

  const std::string& Namespace() const { return namespace_; }
  const std::string& Name() const { return name_; }
  // Both parts byte-equal.
  bool Equal(const ModulePath& other) const {
    return namespace_ == other.namespace_ && name_ == other.name_;
  }
  bool operator==(const ModulePath& other) const { return Equal(other); }

  // "application/tamberly.<namespace>.<name>".
  std::string MIMETreeName() const;
  // Appends MIMETreeName() to builder.
  void AppendMIMETreeName(std::string& builder) const;
  // Same as MIMETreeName().
  std::string String() const { return MIMETreeName(); }

 private:
  friend ModulePath ParseModulePath(std::string_view ns, std::string_view name);
  std::string namespace_;
  std::string name_;
};

// Makes a module path; both parts are lower-cased. Never fails.
ModulePath ParseModulePath(std::string_view ns, std::string_view name);

// A record type's name within its module, lower case.
class StructName {
 public:
  StructName() = default;
  const std::string& String() const { return name_; }
  bool operator==(const StructName& other) const = default;

 private:
  friend StructName ParseStructName(std::string_view name);
  std::string name_;
};

// Makes a struct name; the text is lower-cased.
StructName ParseStructName(std::string_view name);

// The text form of a struct path, used as a map key.
using StructPathID = std::string;

// A record type's identity on the wire: its module and its name.
class StructPath {
 public:
  StructPath() = default;
  StructPath(ModulePath module, StructName name)
      : module_(std::move(module)), name_(std::move(name)) {}

  const ModulePath& Module() const { return module_; }
  const StructName& Name() const { return name_; }

  // "application/tamberly.<namespace>.<module>.<name>"; String(), MIMEName()
  // and ID() give the same text.
  std::string MIMEName() const;
  std::string String() const { return MIMEName(); }
  StructPathID ID() const { return MIMEName(); }
  // Appends MIMEName() to builder.
  void AppendMIMEName(std::string& builder) const;
  // MIMEName() + "+json": the media type of the record's JSON body on HTTP.
  std::string MIMENameJSONHTTP() const;

  bool operator==(const StructPath& other) const = default;

 private:
  ModulePath module_;
  StructName name_;
};

inline StructPath NewStructPath(ModulePath module, StructName name) {
  return StructPath(std::move(module), std::move(name));
}

// ASCII lower-casing, the only case folding media-type names need.
std::string asciiLower(std::string_view text);

}  // namespace tamberly::client
