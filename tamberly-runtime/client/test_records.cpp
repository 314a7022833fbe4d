/*
 * Converts four small records to and from JSON and builds, on first use, one schema that ties them
 * to operations. Each record's struct path pairs a module with a type name, and buildSchema
 * registers a builder under the same module and name, so a path seen in a response leads back to
 * the C++ type. The shared package has to exist before the test package can import it, and the
 * record types before the operations that refer to them.
 */
#include "tamberly-runtime/client/test_records.h"

#include <cstdlib>

#include "tamberly-runtime/client/json_members.h"

namespace tamberly::client::testing {

const ModulePath& testModule() {
  static const ModulePath path = ParseModulePath("fernhollow", "test");
  return path;
}

const ModulePath& sharedModule() {
  static const ModulePath path = ParseModulePath("fernhollow", "shared");
  return path;
}

client::StructPath EchoInput::StructPath() const {
  return NewStructPath(testModule(), ParseStructName("EchoInput"));
}

// An empty Name is left out, so a default record is written as {} and Name "ada" as
// {"name":"ada"}.
base::Error EchoInput::writeJSON(nlohmann::ordered_json& out) const {
  out = nlohmann::ordered_json::object();
  if (!Name.empty()) out["name"] = Name;
  return {};
}

base::Error EchoInput::readJSON(const nlohmann::ordered_json& in) {
  // The condition also stops at a null that requireObject accepts: err is then empty, so the read
  // succeeds and the members keep their values.
  if (auto err = json::requireObject(in, "echoinput"); err || in.is_null()) return err;
  return json::readMember(in, "name", Name, "echoinput");
}

client::StructPath EchoOutput::StructPath() const {
  return NewStructPath(testModule(), ParseStructName("EchoOutput"));
}

base::Error EchoOutput::writeJSON(nlohmann::ordered_json& out) const {
  out = nlohmann::ordered_json::object();
  if (!Greeting.empty()) out["greeting"] = Greeting;
  // Zero is left out like an empty string, so a written record does not tell a zero Count from an
  // unset one.
  if (Count != 0) out["count"] = Count;
  return {};
}

base::Error EchoOutput::readJSON(const nlohmann::ordered_json& in) {
  if (auto err = json::requireObject(in, "echooutput"); err || in.is_null()) return err;
  if (auto err = json::readMember(in, "greeting", Greeting, "echooutput")) return err;
  return json::readMember(in, "count", Count, "echooutput");
}

client::StructPath WidgetProblem::StructPath() const {
  return NewStructPath(testModule(), ParseStructName("WidgetProblem"));
}

base::Error WidgetProblem::writeJSON(nlohmann::ordered_json& out) const {
  out = nlohmann::ordered_json::object();
  if (!Message.empty()) out["message"] = Message;
  return {};
}

base::Error WidgetProblem::readJSON(const nlohmann::ordered_json& in) {
  if (auto err = json::requireObject(in, "widgetproblem"); err || in.is_null()) return err;
  return json::readMember(in, "message", Message, "widgetproblem");
}

client::StructPath SharedProblem::StructPath() const {
  return NewStructPath(sharedModule(), ParseStructName("SharedProblem"));
}

base::Error SharedProblem::writeJSON(nlohmann::ordered_json& out) const {
  out = nlohmann::ordered_json::object();
  if (!Message.empty()) out["message"] = Message;
  return {};
}

base::Error SharedProblem::readJSON(const nlohmann::ordered_json& in) {
  if (auto err = json::requireObject(in, "sharedproblem"); err || in.is_null()) return err;
  return json::readMember(in, "message", Message, "sharedproblem");
}

namespace {

template <class T>
TypeBuilder builderOf() {
  // T needs a default constructor; the shared_ptr<T> converts to the shared_ptr<Struct> that
  // TypeBuilder returns.
  return [] { return std::make_shared<T>(); };
}

base::Error buildSchema(TestSchema& s) {
  s.shared = NewPackage(sharedModule());
  if (auto [def, err] = s.shared->NewType("SharedProblem", builderOf<SharedProblem>()); err)
    return err;

  s.pkg = NewPackage(testModule());
  if (auto err = s.pkg->Import(*s.shared)) return err;
  auto [input, e1] = s.pkg->NewType("EchoInput", builderOf<EchoInput>());
  auto [output, e2] = s.pkg->NewType("EchoOutput", builderOf<EchoOutput>());
  auto [problem, e3] = s.pkg->NewType("WidgetProblem", builderOf<WidgetProblem>());
  // The three errors are looked at together, before any of the definitions is given to an
  // operation.
  for (const auto& err : {e1, e2, e3}) {
    if (err) return err;
  }

  auto echo = s.pkg->NewResource("Echo");
  if (!echo) return echo.error();
  auto metrics = (*echo)->NewSubResource("Metrics");
  if (!metrics) return metrics.error();
  auto say = (*echo)->NewOperation("Say");
  auto watch = (*echo)->NewOperation("Watch");
  auto latest = (*metrics)->NewOperation("Latest");
  // Each result is checked before it is dereferenced, and the three operations share one input,
  // output and problem type.
  for (auto* op : {&say, &watch, &latest}) {
    if (!*op) return op->error();
    (**op)->SetInput(input);
    (**op)->SetOutput(output);
    (**op)->RegisterProblemType(problem);
  }
  (*watch)->SetStreamed();
  s.say = *say;
  s.watch = *watch;
  s.latest = *latest;
  return {};
}

}  // namespace

const TestSchema& testSchema() {
  // A function-local static is initialized once even when several threads arrive together. The
  // function returns a reference and has no way to report an error, so a failed build ends the
  // process.
  static const TestSchema schema = [] {
    TestSchema s;
    if (auto err = buildSchema(s)) {
      fmt::print(stderr, "test schema: {}\n", err.message());
      std::abort();
    }
    return s;
  }();
  return schema;
}

}  // namespace tamberly::client::testing
