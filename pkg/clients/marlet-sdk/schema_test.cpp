// The machine service's package as the generator built it from the schema.
#include <gtest/gtest.h>

#include "pkg/clients/marlet-sdk/module.h"
#include "pkg/clients/marlet-sdk/types.h"
#include "pkg/clients/plinth-sdk/annotations.h"
#include "pkg/clients/plinth-sdk/types.h"
#include "tamberly-runtime/client/operation.h"
#include "tamberly-runtime/client/resource.h"

namespace marlet {
namespace {

namespace tc = tamberly::client;

// Gathers the operations of the resources named here, those found by plain name first and then
// those that need their package-unique name. A resource missing from both lists is not checked by
// the tests below. The result follows the order of the lists, and the expected vectors rely on
// that order.
std::vector<const tc::Operation*> allOperations() {
  std::vector<const tc::Operation*> ops;
  std::vector<const tc::Resource*> pending;
  for (const char* name : {"Service", "Machine", "OutcomeSpec", "AccountWardens", "WardenType", "WardenParameterGroup",
                           "Profile", "StorageGrowthProfile", "MachineFactory", "CloudAccount", "AccountActivity",
                           "Agent"}) {
    const tc::Resource* res = Module().FindResource(name);
    // A name that is not found fails the test but is skipped, so the remaining resources are still
    // collected.
    EXPECT_NE(res, nullptr) << name;
    if (res) pending.push_back(res);
  }
  for (const char* unique : {"MachineMetrics", "MachineRegistrationKey", "MachineCommand", "MachineWarden",
                             "MachineActivity", "MachineVolume", "AgentDistribution"}) {
    const tc::Resource* res = Module().FindUniqueResource(unique);
    EXPECT_NE(res, nullptr) << unique;
    if (res) pending.push_back(res);
  }
  for (const tc::Resource* res : pending) ops.insert(ops.end(), res->Operations().begin(), res->Operations().end());
  return ops;
}

// Uses the package-unique name, so a nested resource reads as MachineRegistrationKey.Redeem and
// can't be mixed up with another resource's operation.
std::string fullName(const tc::Operation* op) { return op->Resource()->PackageUniqueName() + "." + op->Name(); }

TEST(MarletPackage, ResourcesAndOperationsInSchemaOrder) {
  const tc::Resource* machine = Module().FindResource("Machine");
  ASSERT_NE(machine, nullptr);
  std::vector<std::string> names;
  for (const auto* op : machine->Operations()) names.push_back(op->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Enroll", "List", "Get", "Create", "Deregister", "Terminate", "CheckIn",
                                             "ReportActivity", "ReportShutdown", "ReportOomKill", "Start", "Stop",
                                             "SetDesiredConnectionState", "SetDesiredRegion", "SetProfile", "HoldIdle",
                                             "ReleaseIdleHold"}));
  // A nested resource is one object reached in two ways: by its short name from its parent, or by
  // its unique name from the package. The package does not find it by the short name.
  EXPECT_EQ(machine->FindResource("Metrics"), Module().FindUniqueResource("MachineMetrics"));
  EXPECT_EQ(Module().FindResource("Metrics"), nullptr);
  // Counts the operations of the resources listed in allOperations(), so a change to the schema or
  // to those lists changes this number.
  EXPECT_EQ(allOperations().size(), 85u);
  const tc::Operation* list = machine->FindOperation("List");
  EXPECT_EQ(list->Input().Path().String(), "application/tamberly.fernhollow.marlet.machinelistinput");
  EXPECT_EQ(list->Output().Path().String(), "application/tamberly.fernhollow.marlet.machinelistoutput");
  EXPECT_EQ(Module().FindUniqueResource("AgentDistribution")->FindOperation("List")->Input().Path(),
            AgentDistributionListInput().StructPath());
}

// Signing takes two marks: the package's annotation gives the service name, and each signed
// operation carries its own. Collecting the operations without a mark catches both a new unsigned
// one and an exception that has become signed.
TEST(MarletPackage, SignedExceptRedeemAndDistributionList) {
  // Has to be an ASSERT, as the next line dereferences the same lookup.
  ASSERT_NE(tc::findAnnotation<plinth::ServiceSignatureV1>(Module().Annotations()), nullptr);
  EXPECT_EQ(tc::findAnnotation<plinth::ServiceSignatureV1>(Module().Annotations())->ServiceName, "marlet");
  std::vector<std::string> unsignedOps;
  for (const auto* op : allOperations()) {
    if (!tc::findAnnotation<plinth::SignedOperationV1>(op->Annotations())) unsignedOps.push_back(fullName(op));
  }
  EXPECT_EQ(unsignedOps, (std::vector<std::string>{"MachineRegistrationKey.Redeem", "AgentDistribution.List"}));
}

TEST(MarletPackage, ServiceNotActivatedOnEveryOperationButTheExceptions) {
  // Problem types are matched by the id of their struct path, so an empty record is enough to get
  // it.
  const std::string activation = ServiceNotActivatedProblem().StructPath().ID();
  std::vector<std::string> without;
  for (const auto* op : allOperations()) {
    if (!op->IsProblemType(activation)) without.push_back(fullName(op));
  }
  // Machine.CheckIn comes well before MachineCommand.List because the resources found by plain
  // name are collected first.
  EXPECT_EQ(without, (std::vector<std::string>{
                         "Service.Activate", "Service.Get", "Machine.CheckIn", "Machine.ReportActivity",
                         "Machine.ReportShutdown", "Machine.ReportOomKill", "OutcomeSpec.List", "WardenType.List",
                         "MachineRegistrationKey.Redeem", "MachineCommand.List", "MachineCommand.Get",
                         "MachineCommand.Cancel", "MachineCommand.Poll", "MachineCommand.ReportStarted",
                         "MachineCommand.ReportResult", "AgentDistribution.List"}));
  // Start is checked for the problems it declares itself, and for one it must not have, so an
  // IsProblemType that accepted everything would fail.
  const tc::Operation* start = Module().FindResource("Machine")->FindOperation("Start");
  for (const auto& id : {MachineNotFoundProblem().StructPath().ID(), MachineNoCloudIdentityProblem().StructPath().ID(),
                         CloudAccountNotConnectedProblem().StructPath().ID(),
                         CloudProviderRejectedProblem().StructPath().ID()}) {
    EXPECT_TRUE(start->IsProblemType(id)) << id;
  }
  EXPECT_FALSE(start->IsProblemType(HoldsNotAllowedProblem().StructPath().ID()));
}

TEST(MarletPackage, KnowsItsOwnAndTheSharedTypes) {
  // A type of the shared plinth package can be found by path through this module too.
  EXPECT_TRUE(Module().TypeByPath(plinth::AccessDeniedProblem().StructPath()));
  EXPECT_TRUE(Module().TypeByPath(Machine().StructPath()));
  // Type names are looked up in lower case here, unlike the resource name "Machine".
  EXPECT_TRUE(Module().TypeByName("machine"));
  // The module's types and the local definitions must agree in number, so a type added to only one
  // of them fails here.
  EXPECT_EQ(Module().Types().size(), 263u);
  EXPECT_EQ(localTamberlyMeta().definitions.size(), 263u);
  EXPECT_EQ(localTamberlyMeta().definitions.front().Path(), ServiceNotActivatedProblem().StructPath());
}

}  // namespace
}  // namespace marlet
