// Hand-written records and a small schema package for the runtime's tests,
// in the shape generated service clients have.
#pragma once

#include <memory>
#include <string>

#include "pkg/base/error.h"
#include "tamberly-runtime/client/operation.h"
#include "tamberly-runtime/client/package.h"
#include "tamberly-runtime/client/resource.h"
#include "tamberly-runtime/client/struct.h"

namespace tamberly::client::testing {

// Module fernhollow/test.
const ModulePath& testModule();
// Module fernhollow/shared: the package the test package imports.
const ModulePath& sharedModule();

class EchoInput final : public Struct {
 public:
  std::string Name;
  client::StructPath StructPath() const override;
  base::Error writeJSON(nlohmann::ordered_json& out) const override;
  base::Error readJSON(const nlohmann::ordered_json& in) override;
};

class EchoOutput final : public Struct {
 public:
  std::string Greeting;
  std::int64_t Count = 0;
  client::StructPath StructPath() const override;
  base::Error writeJSON(nlohmann::ordered_json& out) const override;
  base::Error readJSON(const nlohmann::ordered_json& in) override;
};

// A problem record: a record and an error kind.
class WidgetProblem final : public Struct, public base::ErrorNode {
 public:
  std::string Message;
  client::StructPath StructPath() const override;
  base::Error writeJSON(nlohmann::ordered_json& out) const override;
  base::Error readJSON(const nlohmann::ordered_json& in) override;
  std::string message() const override { return Message; }
};

// A problem record of the shared module.
class SharedProblem final : public Struct, public base::ErrorNode {
 public:
  std::string Message;
  client::StructPath StructPath() const override;
  base::Error writeJSON(nlohmann::ordered_json& out) const override;
  base::Error readJSON(const nlohmann::ordered_json& in) override;
  std::string message() const override { return Message; }
};

// The test schema: package fernhollow/test importing fernhollow/shared, with
// resource Echo (operations Say, Watch (streamed)) and its sub-resource
// Metrics (operation Latest).
struct TestSchema {
  std::shared_ptr<Package> shared;
  std::shared_ptr<Package> pkg;
  const Operation* say = nullptr;
  const Operation* watch = nullptr;
  const Operation* latest = nullptr;
};

// Built once, on first use.
const TestSchema& testSchema();

}  // namespace tamberly::client::testing
