// Error kinds of the schema registry. Each carries its text; any instance of
// a kind matches any other through base::is<Kind>.
#pragma once

#include <string>
#include <utility>

#include "pkg/base/error.h"

namespace tamberly::client {

// A local type of that name is already registered in the package:
// "type already exists, duplicate name <name>".
class TypeAlreadyExistsError : public base::ErrorNode {
 public:
  explicit TypeAlreadyExistsError(const std::string& name)
      : Message("type already exists, duplicate name " + name) {}
  std::string message() const override { return Message; }
  std::string Message;
};

// A lookup found no type: "type not found <struct path or name>".
class TypeNotFoundError : public base::ErrorNode {
 public:
  explicit TypeNotFoundError(const std::string& what) : Message("type not found " + what) {}
  std::string message() const override { return Message; }
  std::string Message;
};

// A resource of that name already exists at that level: "resource already exists".
class ResourceAlreadyExistsError : public base::ErrorNode {
 public:
  std::string message() const override { return Message; }
  std::string Message = "resource already exists";
};

// The resource already has an operation of that name: "operation already exists".
class OperationAlreadyExistsError : public base::ErrorNode {
 public:
  std::string message() const override { return Message; }
  std::string Message = "operation already exists";
};

// True when err, or an error it wraps, is a TypeNotFoundError.
inline bool IsTypeNotFoundError(const base::Error& err) { return base::is<TypeNotFoundError>(err); }

}  // namespace tamberly::client
