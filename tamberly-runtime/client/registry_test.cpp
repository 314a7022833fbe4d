/*
 * Exercises the schema registry from names up to complete packages, then the built-in records and
 * the option list. Tests build small packages in memory and look things up again by path, by local
 * name or by unique name, checking both the result and the error kind. Where two definitions share
 * a path, they are given different record types, so that building a record shows which one the
 * registry kept. The built-in package is the exception to fresh state: it is one object shared by
 * the tests that use it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "tamberly-runtime/client/builtin.h"
#include "tamberly-runtime/client/operation.h"
#include "tamberly-runtime/client/option.h"
#include "tamberly-runtime/client/package.h"
#include "tamberly-runtime/client/registry_errors.h"
#include "tamberly-runtime/client/resource.h"
#include "tamberly-runtime/client/rpc_errors.h"
#include "tamberly-runtime/client/struct_finder.h"
#include "tamberly-runtime/client/test_records.h"

namespace tamberly::client {
namespace {

using testing::EchoInput;
using testing::EchoOutput;
using testing::WidgetProblem;

template <class T>
TypeBuilder builderFor() {
  // Each call makes a new record, so records built from one definition share no state.
  return [] { return std::make_shared<T>(); };
}

// Which record type a definition builds, for telling definitions apart.
template <class T>
bool builds(const StructDefinition& def) {
  // A definition does not show its record type directly, so one record is built and its dynamic
  // type is tested.
  auto record = def.New();
  return dynamic_cast<T*>(record.get()) != nullptr;
}

TEST(NamesTest, MediaTypeNames) {
  // Both parts are given in mixed case on purpose: the parser lower-cases them, and the media type
  // and the comparisons below rely on that.
  ModulePath module = ParseModulePath("Fernhollow", "MARLET");
  EXPECT_EQ(module.Namespace(), "fernhollow");
  EXPECT_EQ(module.Name(), "marlet");
  EXPECT_EQ(module.MIMETreeName(), "application/tamberly.fernhollow.marlet");
  EXPECT_TRUE(module.Equal(ParseModulePath("fernhollow", "marlet")));
  EXPECT_FALSE(module.Equal(ParseModulePath("fernhollow", "quillard")));

  StructPath path = NewStructPath(module, ParseStructName("MachineListInput"));
  EXPECT_EQ(path.Name().String(), "machinelistinput");
  EXPECT_EQ(path.String(), "application/tamberly.fernhollow.marlet.machinelistinput");
  EXPECT_EQ(path.ID(), path.String());
  EXPECT_EQ(path.MIMENameJSONHTTP(),
            "application/tamberly.fernhollow.marlet.machinelistinput+json");
  // The text already in the string must survive, which shows that the call appends and does not
  // overwrite.
  std::string builder = "x:";
  path.AppendMIMEName(builder);
  EXPECT_EQ(builder, "x:" + path.MIMEName());
}

TEST(PackageTest, NewTypeRejectsSameNameInOtherCase) {
  auto pkg = NewPackage(ParseModulePath("fernhollow", "marlet"));
  auto [first, err1] = pkg->NewType("MachineListInput", builderFor<EchoInput>());
  ASSERT_FALSE(err1) << err1.message();
  // Both spellings become "machinelistinput" and so collide. The second uses another record type,
  // so the lookup below can tell whether the first was replaced.
  auto [second, err2] = pkg->NewType("machinelistinput", builderFor<EchoOutput>());
  ASSERT_TRUE(base::is<TypeAlreadyExistsError>(err2));
  EXPECT_EQ(err2.message(), "type already exists, duplicate name machinelistinput");
  // The definition comes back with the error, and nothing was replaced.
  EXPECT_EQ(second.Path(), first.Path());
  auto found = pkg->TypeByPath(first.Path());
  ASSERT_TRUE(found);
  EXPECT_TRUE(builds<EchoInput>(*found));
  EXPECT_EQ(found->Package(), pkg.get());
}

TEST(PackageTest, TypeLookups) {
  auto pkg = NewPackage(ParseModulePath("fernhollow", "marlet"));
  ASSERT_FALSE(pkg->NewType("MachineListInput", builderFor<EchoInput>()).second);
  struct Case {
    std::string name;
    bool found;
    std::string message;
  };
  // TypeByName compares its argument as given. "MachineListInput" therefore misses, even though
  // the type was declared with that spelling, because it is stored in lower case.
  for (const Case& c : std::vector<Case>{
           {"machinelistinput", true, ""},
           {"MachineListInput", false, "type not found MachineListInput"},
           {"nosuch", false, "type not found nosuch"},
       }) {
    SCOPED_TRACE(c.name);
    auto def = pkg->TypeByName(c.name);
    ASSERT_EQ(def.has_value(), c.found);
    if (!c.found) {
      EXPECT_TRUE(IsTypeNotFoundError(def.error()));
      EXPECT_EQ(def.error().message(), c.message);
    }
  }
  // A failed lookup by path reports the whole path, where one by name reports just the name that
  // was asked for.
  auto missing = pkg->TypeByPath(NewStructPath(pkg->Path(), ParseStructName("nosuch")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "type not found application/tamberly.fernhollow.marlet.nosuch");
  // The check goes by error kind and looks through wrapping. The next line has similar text but
  // another kind, so it must not match.
  EXPECT_TRUE(IsTypeNotFoundError(base::wrap(missing.error(), "context")));
  EXPECT_FALSE(IsTypeNotFoundError(base::newError("type not found x")));
}

TEST(PackageTest, ImportKeepsForeignTypesOutOfLocalNames) {
  // The shared module differs from the importer's, so its types are stored by path and take no
  // local name.
  ModulePath sharedPath = ParseModulePath("fernhollow", "plinth");
  auto shared = NewPackage(sharedPath);
  ASSERT_FALSE(shared->NewType("AccessDeniedProblem", builderFor<WidgetProblem>()).second);
  // Another package of the same module declaring the same type.
  auto sharedAgain = NewPackage(sharedPath);
  ASSERT_FALSE(sharedAgain->NewType("AccessDeniedProblem", builderFor<EchoOutput>()).second);

  auto pkg = NewPackage(ParseModulePath("fernhollow", "marlet"));
  ASSERT_FALSE(pkg->NewType("Local", builderFor<EchoInput>()).second);
  ASSERT_FALSE(pkg->Import(*shared));
  StructPath imported = NewStructPath(sharedPath, ParseStructName("accessdeniedproblem"));
  ASSERT_TRUE(pkg->TypeByPath(imported));
  EXPECT_TRUE(builds<WidgetProblem>(*pkg->TypeByPath(imported)));
  EXPECT_FALSE(pkg->TypeByName("accessdeniedproblem"));
  ASSERT_EQ(pkg->Types().size(), 1u);
  EXPECT_EQ(pkg->Types()[0].Path().Name().String(), "local");

  // The same path imported again replaces the earlier entry, without error.
  ASSERT_FALSE(pkg->Import(*sharedAgain));
  EXPECT_TRUE(builds<EchoOutput>(*pkg->TypeByPath(imported)));
  // An imported definition still points to the package that declared it, not to the importer. That
  // package must therefore stay alive while the pointer is used.
  EXPECT_EQ(pkg->TypeByPath(imported)->Package(), sharedAgain.get());

  // A package of the importer's own module brings local types, so names collide.
  auto twin = NewPackage(pkg->Path());
  ASSERT_FALSE(twin->NewType("Local", builderFor<EchoOutput>()).second);
  // The twin has the same module path, so "local" counts as a local name in the importer, where it
  // is already taken.
  EXPECT_TRUE(base::is<TypeAlreadyExistsError>(pkg->Import(*twin)));
}

TEST(PackageTest, ResourcesAndUniqueNames) {
  auto pkg = NewPackage(ParseModulePath("fernhollow", "marlet"));
  auto machine = pkg->NewResource("Machine");
  ASSERT_TRUE(machine);
  // A refused call registers nothing, so repeating it gives the same error.
  EXPECT_TRUE(base::is<ResourceAlreadyExistsError>(pkg->NewResource("Machine").error()));
  EXPECT_EQ(pkg->NewResource("Machine").error().message(), "resource already exists");

  auto metrics = (*machine)->NewSubResource("Metrics");
  ASSERT_TRUE(metrics);
  EXPECT_TRUE(base::is<ResourceAlreadyExistsError>((*machine)->NewSubResource("Metrics").error()));
  auto agent = pkg->NewResource("Agent");
  ASSERT_TRUE(agent);
  // Names need to be unique only under one parent. The two resources called "Metrics" stay apart
  // in the package-wide index as "MachineMetrics" and "AgentMetrics".
  ASSERT_TRUE((*agent)->NewSubResource("Metrics"))
      << "the same sub-resource name under another parent";

  EXPECT_EQ((*metrics)->Name(), "Metrics");
  EXPECT_EQ((*metrics)->PackageUniqueName(), "MachineMetrics");
  EXPECT_EQ((*metrics)->Package(), pkg.get());
  EXPECT_EQ(pkg->FindUniqueResource("MachineMetrics"), *metrics);
  EXPECT_EQ(pkg->FindUniqueResource("AgentMetrics")->Name(), "Metrics");
  EXPECT_EQ(pkg->FindUniqueResource("Machine"), *machine);
  EXPECT_EQ((*machine)->FindResource("Metrics"), *metrics);
  // FindResource on a package sees top-level resources only; a nested one is reached through its
  // parent or by its unique name.
  EXPECT_EQ(pkg->FindResource("Metrics"), nullptr);
  EXPECT_EQ(pkg->FindResource("machine"), nullptr) << "resource names keep their case";

  // Repeats the lookups through the base interface, which packages and resources share, so code
  // that walks the tree can treat both alike.
  const ResourceFinder& byPackage = *pkg;
  const ResourceFinder& byResource = **machine;
  EXPECT_EQ(byPackage.FindResource("Machine"), *machine);
  EXPECT_EQ(byResource.FindResource("Metrics"), *metrics);
}

TEST(PackageTest, OperationsKeepDeclarationOrder) {
  auto pkg = NewPackage(ParseModulePath("fernhollow", "marlet"));
  Resource* res = *pkg->NewResource("Machine");
  // The names are not in alphabetical order, so a container that sorts them would fail the
  // comparison below.
  for (const char* name : {"Stop", "Enroll", "List", "HoldIdle"})
    ASSERT_TRUE(res->NewOperation(name));
  auto dup = res->NewOperation("List");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(base::is<OperationAlreadyExistsError>(dup.error()));
  EXPECT_EQ(dup.error().message(), "operation already exists");

  std::vector<std::string> names;
  for (const Operation* op : res->Operations()) names.push_back(op->Name());
  // Four names also show that the refused second "List" left no entry behind.
  EXPECT_EQ(names, (std::vector<std::string>{"Stop", "Enroll", "List", "HoldIdle"}));
  ASSERT_NE(res->FindOperation("List"), nullptr);
  EXPECT_EQ(res->FindOperation("List")->Resource(), res);
  EXPECT_EQ(res->FindOperation("list"), nullptr);
}

TEST(PackageTest, OperationTypesProblemsAndAnnotations) {
  // Any type can serve as an annotation, even an empty local struct; annotations are found again
  // by their C++ type.
  struct Signed {};
  struct ServiceName {
    std::string name;
  };
  auto pkg = NewPackage(ParseModulePath("fernhollow", "marlet"));
  auto [problem, err] = pkg->NewType("WidgetProblem", builderFor<WidgetProblem>());
  ASSERT_FALSE(err);
  Operation* op = *(*pkg->NewResource("Machine"))->NewOperation("Start");
  // An operation starts with an empty input definition, which stays invalid until SetInput is
  // called.
  EXPECT_FALSE(op->Input().valid());
  EXPECT_FALSE(op->IsStreamed());
  op->SetStreamed();
  EXPECT_TRUE(op->IsStreamed());
  op->RegisterProblemType(problem);
  // Problem types are keyed by the full struct path in lower case, so the bare type name would not
  // match.
  EXPECT_TRUE(op->IsProblemType("application/tamberly.fernhollow.marlet.widgetproblem"));
  EXPECT_FALSE(op->IsProblemType("application/tamberly.fernhollow.marlet.other"));

  op->AddAnnotation(ServiceName{"first"});
  op->AddAnnotation(Signed{});
  // A second annotation of the same type is kept beside the first. The list grows to three, and
  // findAnnotation returns the one added earliest.
  op->AddAnnotation(ServiceName{"second"});
  ASSERT_EQ(op->Annotations().size(), 3u);
  ASSERT_NE(findAnnotation<ServiceName>(op->Annotations()), nullptr);
  EXPECT_EQ(findAnnotation<ServiceName>(op->Annotations())->name, "first");
  EXPECT_NE(findAnnotation<Signed>(op->Annotations()), nullptr);
  EXPECT_EQ(findAnnotation<int>(pkg->Annotations()), nullptr);
}

TEST(FinderTest, ModuleDecidesWhichPackageIsAsked) {
  ModulePath builtinPath = ParseModulePath("tamberly", "proto");
  ModulePath userPath = ParseModulePath("fernhollow", "marlet");
  auto builtin = NewPackage(builtinPath);
  auto user = NewPackage(userPath);
  ASSERT_FALSE(builtin->NewType("err", builderFor<EchoInput>()).second);
  ASSERT_FALSE(user->NewType("output", builderFor<EchoOutput>()).second);
  // Each package also holds a type of the other's module; the finder must
  // not look there.
  StructPath builtinOnlyInUser = NewStructPath(builtinPath, ParseStructName("hb"));
  StructPath userOnlyInBuiltin = NewStructPath(userPath, ParseStructName("stray"));
  // NewType always uses the package's own module path, so a type of another module has to be
  // registered directly. Being foreign, it is stored by path only.
  ASSERT_FALSE(
      user->registerType(StructDefinition(user.get(), builderFor<EchoOutput>(), builtinOnlyInUser)));
  ASSERT_FALSE(builtin->registerType(
      StructDefinition(builtin.get(), builderFor<EchoOutput>(), userOnlyInBuiltin)));

  auto finder = NewMultiPackageStructFinder(*builtin, *user);
  EXPECT_EQ(&finder.Builtin(), builtin.get());
  EXPECT_EQ(&finder.User(), user.get());
  EXPECT_TRUE(finder.Find(NewStructPath(builtinPath, ParseStructName("err"))));
  EXPECT_TRUE(finder.Find(NewStructPath(userPath, ParseStructName("output"))));
  // The user package does hold this path, so a finder that fell back to the other package would
  // succeed here. The error proves that the module alone picks the package.
  EXPECT_TRUE(IsTypeNotFoundError(finder.Find(builtinOnlyInUser).error()));
  EXPECT_TRUE(IsTypeNotFoundError(finder.Find(userOnlyInBuiltin).error()));
}

TEST(BuiltinTest, PackageIsMadeOnceWithErrAndHeartbeat) {
  // Sized before the threads start and not resized afterwards, since each thread keeps a reference
  // to its own slot.
  std::vector<const Package*> seen(4);
  {
    // The jthreads join when this block ends, so every slot is written before the comparison below
    // reads it.
    std::vector<std::jthread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &BuiltinPackage(); });
  }
  for (const Package* p : seen) EXPECT_EQ(p, seen[0]);

  const Package& pkg = BuiltinPackage();
  EXPECT_EQ(pkg.Path().String(), "application/tamberly.tamberly.proto");
  ASSERT_TRUE(pkg.TypeByName("err"));
  ASSERT_TRUE(pkg.TypeByName("hb"));
  EXPECT_EQ(pkg.Types().size(), 2u);
  EXPECT_TRUE(builds<Error>(*pkg.TypeByName("err")));
  EXPECT_TRUE(builds<Heartbeat>(*pkg.TypeByName("hb")));
  // A default-made record names the same path as the registered definition, so encoding by record
  // and lookup by path agree.
  EXPECT_EQ(Error().StructPath(), pkg.TypeByName("err")->Path());
  EXPECT_EQ(Heartbeat().StructPath().String(), "application/tamberly.tamberly.proto.hb");
}

TEST(BuiltinTest, ErrorRecordJSON) {
  struct Case {
    std::string name;
    Error record;
    std::string json;
  };
  Error full;
  full.Message = "denied";
  full.Resource = "Machine";
  full.Operation = "Start";
  // Set here but absent from the expected JSON: the status code is not part of the encoded record.
  // Resource and operation are left out when empty, while message and ErrorCode are written even
  // then.
  full.HTTPStatusCode = 403;
  full.ErrorCode = "ACCESS_DENIED";
  for (
      const Case& c : std::vector<Case>{
          {"empty", Error{}, R"({"message":"","ErrorCode":""})"},
          {"full", full,
           R"({"message":"denied","resource":"Machine","operation":"Start","ErrorCode":"ACCESS_DENIED"})"},
      }) {
    SCOPED_TRACE(c.name);
    auto encoded = encodeJSON(c.record);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, c.json);
  }

  Error read;
  // Unknown members are skipped without an error. HTTPStatusCode is treated the same way, so the
  // 500 in the text leaves the field at 0.
  ASSERT_FALSE(decodeJSON(
      read, R"({"message":"m","ErrorCode":"ACCESS_DENIED","HTTPStatusCode":500,"extra":[1]})"));
  EXPECT_EQ(read.Message, "m");
  EXPECT_EQ(read.ErrorCode, "ACCESS_DENIED");
  EXPECT_EQ(read.HTTPStatusCode, 0);

  // The three inputs fail in different ways: a member of the wrong type, a value that is not an
  // object, and text that is cut off. All must give the same error kind.
  for (const char* bad : {R"({"message":5})", R"("text")", R"({"message":)"}) {
    SCOPED_TRACE(bad);
    Error e;
    auto err = decodeJSON(e, bad);
    EXPECT_TRUE(base::is<JSONError>(err)) << err.message();
  }
}

TEST(BuiltinTest, ErrorKindRecordsBecomeErrors) {
  auto problem = std::make_shared<WidgetProblem>();
  problem->Message = "widget is broken";
  base::Error err = structError(problem);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "widget is broken");
  // The error holds the very record it was given, not a copy, so its fields can be read back
  // through the same pointer.
  EXPECT_EQ(base::as<WidgetProblem>(err), problem.get());
  EXPECT_TRUE(base::is<WidgetProblem>(base::wrap(err, "failed to start")));
  EXPECT_FALSE(base::is<Error>(err));

  // A record that is not of an error kind gives an empty error, so a caller must not take that
  // result as a failure.
  EXPECT_FALSE(structError(std::make_shared<EchoOutput>()));
  EXPECT_FALSE(isErrorKind(EchoOutput{}));
  EXPECT_TRUE(isErrorKind(Error{}));
}

TEST(BuiltinTest, UnknownRPCErrorText) {
  // The message is used when there is one; without it the text is built from the path, so an
  // unknown problem can still be identified.
  UnknownRPCError withMessage;
  withMessage.Path =
      NewStructPath(ParseModulePath("fernhollow", "marlet"), ParseStructName("gone"));
  withMessage.Message = "it is gone";
  UnknownRPCError bare;
  bare.Path = withMessage.Path;
  EXPECT_EQ(withMessage.message(), "it is gone");
  EXPECT_EQ(bare.message(), "unknown rpc error application/tamberly.fernhollow.marlet.gone");
  EXPECT_EQ(bare.StructPath(), bare.Path);
}

// Collects the names of the options applied to it, in order.
class Target : public OptionTarget {
 public:
  std::vector<std::string> seen;
};
class OtherTarget : public OptionTarget {};

// Makes an option that notes its name on a Target and then fails if asked to. On any other kind of
// target it returns success before reaching either step.
OptionPtr record(std::string name, bool fail = false) {
  return OptionFunc([name, fail](OptionTarget& t) -> base::Error {
    auto* target = dynamic_cast<Target*>(&t);
    if (target == nullptr) return {};
    // Noted before the failure is returned, so a failing option still appears in the list.
    target->seen.push_back(name);
    return fail ? base::newError("option {} failed", name) : base::Error();
  });
}

TEST(OptionTest, AppliedInOrderUntilFirstError) {
  Target target;
  // The null entry is skipped and does not end the list, so "b" is still applied.
  EXPECT_FALSE(ApplyOptions(target, {record("a"), nullptr, record("b")}));
  EXPECT_EQ(target.seen, (std::vector<std::string>{"a", "b"}));

  Target failing;
  auto err = ApplyOptions(failing, {record("a"), record("b", true), record("c")});
  EXPECT_EQ(err.message(), "option b failed");
  // "b" ran and failed, and "c" was never reached. The effect of "a" remains, since earlier
  // options are not undone.
  EXPECT_EQ(failing.seen, (std::vector<std::string>{"a", "b"}));

  OtherTarget other;
  // The option is told to fail, yet succeeds here, because the cast to Target gives null first.
  EXPECT_FALSE(ApplyOptions(other, {record("a", true)}))
      << "an option leaves kinds it does not know alone";
}

}  // namespace
}  // namespace tamberly::client
