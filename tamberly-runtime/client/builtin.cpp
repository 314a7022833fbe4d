/*
 * Builds the package for module tamberly/proto on first use and gives its two records their JSON
 * form. Each record is registered as a short name with a factory, and its StructPath() returns
 * that same module path and name, so a type looked up in the package can be made empty and then
 * filled by readJSON(). Apart from the two function-local statics, nothing here is shared between
 * calls.
 */
#include "tamberly-runtime/client/builtin.h"

#include <cstdlib>
#include <mutex>

#include "pkg/base/log.h"
#include "tamberly-runtime/client/json_members.h"

namespace tamberly::client {

namespace {

StructPath builtinPath(std::string_view name) {
  return NewStructPath(BuiltinModulePath(), ParseStructName(name));
}

std::shared_ptr<Package> makeBuiltinPackage() {
  auto pkg = NewPackage(BuiltinModulePath());
  auto fatal = [](const base::Error& err) {
    base::logf("failed to initialize built-in package, {}", err.message());
    std::exit(1);
  };
  // The name has to match the one Error::StructPath() returns below; otherwise a record written
  // under its own path would not be found here when read back.
  if (auto [def, err] = pkg->NewType("err", [] { return std::make_shared<Error>(); }); err)
    fatal(err);
  if (auto [def, err] = pkg->NewType("hb", [] { return std::make_shared<Heartbeat>(); }); err)
    fatal(err);
  return pkg;
}

}  // namespace

const ModulePath& BuiltinModulePath() {
  static const ModulePath path = ParseModulePath("tamberly", "proto");
  return path;
}

const Package& BuiltinPackage() {
  // A function-local static is initialised exactly once, even when several
  // threads arrive at the same time.
  static const std::shared_ptr<Package> pkg = makeBuiltinPackage();
  return *pkg;
}

client::StructPath Error::StructPath() const { return builtinPath("err"); }

base::Error Error::writeJSON(nlohmann::ordered_json& out) const {
  out = nlohmann::ordered_json::object();
  out["message"] = Message;
  if (!Resource.empty()) out["resource"] = Resource;
  if (!Operation.empty()) out["operation"] = Operation;
  out["ErrorCode"] = ErrorCode;
  return {};
}

base::Error Error::readJSON(const nlohmann::ordered_json& in) {
  if (auto err = json::requireObject(in, "err")) return err;
  // A null that passes the check above counts as success and leaves the members as they were.
  if (in.is_null()) return {};
  // Members are read in turn and the first failure returns, so a failed read can leave the earlier
  // ones already changed.
  if (auto err = json::readMember(in, "message", Message, "err")) return err;
  if (auto err = json::readMember(in, "resource", Resource, "err")) return err;
  if (auto err = json::readMember(in, "operation", Operation, "err")) return err;
  return json::readMember(in, "ErrorCode", ErrorCode, "err");
}

client::StructPath Heartbeat::StructPath() const { return builtinPath("hb"); }

base::Error Heartbeat::writeJSON(nlohmann::ordered_json& out) const {
  out = nlohmann::ordered_json::object();
  return {};
}

base::Error Heartbeat::readJSON(const nlohmann::ordered_json& in) {
  return json::requireObject(in, "hb");
}

}  // namespace tamberly::client
