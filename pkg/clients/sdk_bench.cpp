// Benchmarks of the two hot paths of the SDK: signing one typical request and
// decoding a machine list answer. Run from an optimised build (release
// preset); each reports the median of its repetitions.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/clients/marlet-sdk/types.h"
#include "pkg/clients/plinth-sdk/configurator/signingv1/signer.h"
#include "tamberly-runtime/client/struct.h"

namespace {

namespace tc = tamberly::client;

// Credentials, prototype request, time and logger are made once before the loop, so the timed part
// is one request copy and one SignHeaders call.
void BM_SignTypicalRequest(benchmark::State& state) {
  const plinth::signingv1::Credentials keys{"FHLKEYEXAMPLE0001", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"};
  base::Request prototype;
  prototype.method = "POST";
  prototype.url = base::Url::parse("https://marlet.us-east-2.api.fernhollow.example/api/Machine/HoldIdle").value();
  prototype.headers.set("Content-Type", "application/tamberly.fernhollow.marlet.machineholdidleinput+json");
  prototype.body = R"({"id":"m-00000000002a","minutes":60})";
  // One fixed time gives every pass the same input and keeps the clock reading out of the
  // measurement.
  const base::Time now = base::Time::now();
  auto logger = base::discardLogger();
  for (auto _ : state) {
    // A fresh copy starts each pass from the same headers, whatever the previous signing did to
    // its request. The cost of copying is part of the reported time.
    base::Request request = prototype;
    auto signature = plinth::signingv1::SignHeaders(*logger, "fhl", "marlet", keys, "us-east-2", request,
                                                    prototype.body, plinth::signingv1::OperationName{"Machine", "HoldIdle"},
                                                    now);
    // Keeps the compiler from removing a signature that nothing else reads.
    benchmark::DoNotOptimize(signature);
  }
}
BENCHMARK(BM_SignTypicalRequest)->Repetitions(9)->ReportAggregatesOnly(true);

// A machine as the service reports one of a busy account: facts, power
// history, hold, auto-stop, a NIC with two addresses, a volume and a warden.
std::string machineJson(int i) {
  return fmt::format(
      R"({{"accountName":"acme-prod","agentIdentityFRN":"frn:agent:{0:08x}","agentVersion":"1.14.2",)"
      R"("authorityRegion":{{"region":"us-east-2","status":"settled"}},"autoStop":{{"estimatedStopAt":"2024-05-01T18:30:00Z"}},)"
      R"("cloudAccountId":"ca-1234567890","cloudPowerState":"{1}","cloudPowerStateAt":"2024-05-01T12:00:03.25Z",)"
      R"("desiredConnectionStateChangedAt":"2024-04-30T08:00:00Z","enrolledAt":"2024-01-15T09:12:44Z",)"
      R"("facts":{{"agentVersion":"1.14.2","arch":"amd64","aws":{{"accountId":"123456789012","availabilityZone":"us-east-2b",)"
      R"("instanceId":"i-0{0:016x}","instanceType":"m6i.xlarge","region":"us-east-2"}},"hostname":"build-{0:04}.internal",)"
      R"("machineId":"{0:032x}","os":"linux"}},"hold":{{"placedAt":"2024-05-01T11:00:00Z","until":"2024-05-01T15:00:00Z"}},)"
      R"("id":"m-{0:012x}","lastPowerAttempt":{{"action":"start","at":"2024-05-01T12:00:00Z","outcome":"succeeded"}},)"
      R"("networkInterfaces":[{{"addresses":[{{"address":"10.0.{2}.{3}","family":"inet","prefixLength":24}},)"
      R"({{"address":"fe80::81b:2cff:fe3d:4e5f","family":"inet6","prefixLength":64}}],"macAddress":"0a:1b:2c:3d:4e:5f","name":"eth0"}}],)"
      R"("online":true,"onlineLastSeenAt":"2024-05-01T12:04:11.123456Z","profile":{{"id":"prof-1","name":"build-agents"}},)"
      R"("publicIp":"3.14.15.92","status":"active",)"
      R"("volumes":[{{"device":"/dev/nvme0n1","growability":"growable","mountpoint":"/","sizeGiB":100,"usedPercent":41.5}}],)"
      R"("wardens":[{{"actions":[{{"id":"hold","label":"Hold","status":"available"}}],"activation":"active","status":"converged","wardenType":"idle-stop"}}]}})",
      i, i % 3 == 0 ? "stopped" : "running", i % 256, i / 256);
}

// The comma goes before every machine but the first, so the result is valid JSON for any count;
// zero gives an empty array.
std::string machineList(int count) {
  std::string out = R"({"machines":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += machineJson(i);
  }
  return out + "]}";
}

void BM_DecodeMachineListOutput(benchmark::State& state) {
  // The body is built outside the loop; range(0) is the machine count given with Arg below.
  const std::string body = machineList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A new output each pass means no list or buffer is reused, and its destruction at the end of
    // the pass is timed as well.
    marlet::MachineListOutput out;
    base::Error err = tc::decodeJSON(out, body);
    // Checking the count as well as the error keeps a decode that stopped short from being
    // reported as a fast one. SkipWithError does not leave the loop by itself, so the break is
    // needed.
    if (err || out.GetMachines().size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("decoding failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  // Total bytes over all passes, from which the library derives a throughput that can be compared
  // between the two sizes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
  // An average that includes the separating commas and the outer object; the counts registered
  // below are never zero.
  state.counters["bytes_per_machine"] = static_cast<double>(body.size()) / static_cast<double>(state.range(0));
}
// Two sizes ten times apart show whether the time grows in proportion to the list.
BENCHMARK(BM_DecodeMachineListOutput)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same answer through the records' one-pass reader (no document).
void BM_DecodeMachineListOutputOnePass(benchmark::State& state) {
  const std::string body = machineList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    marlet::MachineListOutput out;
    // Calls the record's own text reader in place of tc::decodeJSON. Body, checks and sizes match
    // the benchmark above, so the two times can be compared directly.
    base::Error err = out.readJSONText(body);
    if (err || out.GetMachines().size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("decoding failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_DecodeMachineListOutputOnePass)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The share of the document path spent in parsing the JSON text alone.
void BM_ParseMachineListJsonOnly(benchmark::State& state) {
  const std::string body = machineList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Uses ordered_json, the document type that the record readers take. Each pass also pays for
    // freeing the parsed document.
    auto value = nlohmann::ordered_json::parse(body);
    benchmark::DoNotOptimize(value);
  }
}
// Runs with 1000 machines only, so compare it with the 1000 row of the decoding benchmarks.
BENCHMARK(BM_ParseMachineListJsonOnly)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
