// The built-in package (module tamberly/proto) and its two records: Error,
// the runtime's own error record, and Heartbeat, the keep-alive part of a
// stream.
#pragma once

#include <string>

#include "pkg/base/error.h"
#include "tamberly-runtime/client/module_path.h"
#include "tamberly-runtime/client/package.h"
#include "tamberly-runtime/client/struct.h"

namespace tamberly::client {

// tamberly/proto.
const ModulePath& BuiltinModulePath();

// The built-in package: made on first use under a once-guard, shared and
// read-only afterwards; safe to call from any thread. It declares `err`
// (Error) and then `hb` (Heartbeat). A failure to build it ends the process
// with "failed to initialize built-in package, <cause>".
const Package& BuiltinPackage();

// Codes a service puts into Error::ErrorCode.
using CallErrorCode = std::string;

// The built-in error record (`err`); also an error kind, whose text is
// Message. JSON: "message" always written, "resource" and "operation" left
// out when empty, "ErrorCode" always written; HTTPStatusCode never appears
// in JSON.
class Error final : public Struct, public base::ErrorNode {
 public:
  std::string Message;
  std::string Resource;
  std::string Operation;
  int HTTPStatusCode = 0;
  CallErrorCode ErrorCode;

  client::StructPath StructPath() const override;
  base::Error writeJSON(nlohmann::ordered_json& out) const override;
  base::Error readJSON(const nlohmann::ordered_json& in) override;
  std::string message() const override { return Message; }
};

// The heartbeat record (`hb`): no members. Stream readers drop it.
class Heartbeat final : public Struct {
 public:
  client::StructPath StructPath() const override;
  base::Error writeJSON(nlohmann::ordered_json& out) const override;
  base::Error readJSON(const nlohmann::ordered_json& in) override;
};

}  // namespace tamberly::client
