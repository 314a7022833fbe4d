// Calls through NewClient to a loopback HTTPS server with a CA made for the
// test: the request's host (region filled in), path, Content-Type and
// signature headers as the server saw them, and answers decoded into
// outputs or typed errors.
#include "pkg/clients/marlet-sdk/client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "pkg/base/testing/httplib.h"
#include "pkg/clients/plinth-sdk/configurator/client_options.h"
#include "pkg/clients/plinth-sdk/configurator/signingv1/hashing.h"
#include "pkg/clients/plinth-sdk/problems.h"
#include "pkg/clients/testing/temp_home.h"
#include "pkg/clients/testing/test_tls.h"
#include "tamberly-runtime/client/http_json_transport.h"

namespace marlet {
namespace {

namespace tc = tamberly::client;
using plinth::testing::TempHome;
using plinth::testing::TestTls;

// One request copied out on the server's side, so a test can inspect it after the exchange is
// over. header() gives empty text for an absent header, so a test that expects "" accepts a header
// that is missing as well as one that is empty.
struct Seen {
  std::string host, path, contentType, body;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// One HTTPS server for the whole suite, answering by route.
class LoopbackService {
 public:
  explicit LoopbackService(const TestTls& tls) : server_(tls.certFile().c_str(), tls.keyFile().c_str()) {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    // The port is chosen before the thread starts, so port_ is written once and tests can read it
    // without the lock. The wait at the end of the constructor lets neither a test nor the
    // destructor reach the server before it is listening.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind() return, which lets join() finish. Without the join,
  // destroying a joinable std::thread would end the process.
  ~LoopbackService() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  // Gives a copy taken under the lock, because a handler thread may append and move the vector's
  // storage at any time. Before the first request it gives an empty Seen. After parallel calls it
  // is whichever request was recorded last.
  Seen last() {
    std::lock_guard lock(mu_);
    return seen_.empty() ? Seen{} : seen_.back();
  }

 private:
  // Runs on the server's threads. The request is recorded before the answer is built, so a client
  // that has its answer can rely on last() including that call.
  void answer(const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      seen_.push_back(Seen{req.get_header_value("Host"), req.path, req.get_header_value("Content-Type"), req.body,
                           req.headers});
    }
    // The Content-Type names the record type the client decodes into, so each route picks its
    // outcome by the suffix it appends here.
    const std::string kind = "application/tamberly.fernhollow.";
    if (req.path == "/api/Machine/List") {
      // m-2 leaves out cloudPowerState so that the list test can see what an absent value decodes
      // to.
      res.set_content(R"({"machines":[{"id":"m-1","cloudPowerState":"running"},{"id":"m-2"}]})",
                      kind + "marlet.machinelistoutput+json");
    } else if (req.path == "/api/Machine/Start") {
      res.status = 403;
      res.set_content(R"({"message":"the key was refused"})", kind + "plinth.accessdeniedproblem+json");
    } else if (req.path == "/api/Machine/Stop") {
      res.status = 404;
      res.set_content(R"({"message":"no machine m-9"})", kind + "marlet.machinenotfoundproblem+json");
    } else if (req.path == "/api/Machine/HoldIdle") {
      // Deliberately names the output record of Stop, not of HoldIdle, to provoke the type
      // mismatch.
      res.set_content("{}", kind + "marlet.machinestopoutput+json");
    } else {
      res.set_content("{}", kind + "marlet.machineregistrationkeyredeemoutput+json");
    }
  }

  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  // Guards seen_, which handler threads write and the test thread reads.
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// The signature the reference implementation computes for what the server saw.
std::string referenceAuthorization(const Seen& seen, const std::string& region) {
  // The process ID keeps test processes that run at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("fh-sdk-ref-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string date = seen.header("X-Fhl-Date");
  // Turns the compact header form into the extended one by position, skipping the "T" at index 8:
  // "20300102T030405Z" becomes "2030-01-02T03:04:05Z". The time comes from the request itself
  // because the signature depends on it; a fresh clock reading could differ.
  const std::string time = date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2) + "T" +
                           date.substr(9, 2) + ":" + date.substr(11, 2) + ":" + date.substr(13, 2) + "Z";
  nlohmann::json context = {{"vendorCode", "fhl"}, {"keyId", "FHLTESTKEY"}, {"secret", "test/secret+key"},
                            {"region", region},    {"service", "marlet"},   {"resource", seen.header("X-Fhl-Resource")},
                            {"operation", seen.header("X-Fhl-Operation")},  {"time", time}};
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // command below reads it. The same holds for request.txt.
  std::ofstream(dir / "context.json") << context.dump();
  // Binary mode keeps the line ends and the body exactly as written, since a changed byte would
  // give another signature.
  std::ofstream(dir / "request.txt", std::ios::binary)
      << "POST https://" << seen.host << seen.path << "\nContent-Type:" << seen.contentType << "\n\n" << seen.body;
  std::string command = std::string(FH_PYTHON) + " " + FH_SIGNING_REFERENCE + " " + dir.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  // Reads until fread gives 0; a pipe that could not be opened skips the loop and leaves out
  // empty.
  for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (pipe) ::pclose(pipe);
  std::filesystem::remove_all(dir);
  // With exceptions turned off, output that is not JSON gives a discarded value, which is not an
  // object. The caller's comparison then fails with a readable marker instead of a parse
  // exception.
  auto parsed = nlohmann::json::parse(out, nullptr, false);
  return parsed.is_object() ? parsed["authorization"].get<std::string>() : "<reference failed>";
}

// The certificate and the server are shared by the suite, while home_ and the environment set in
// SetUp belong to one test, as gtest builds a new fixture object for each.
class MarletClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One name for each region the tests call, us-east-2 being the default region. A test for a
    // further region needs its host added here, or the certificate will not match.
    tls_ = new TestTls({"marlet.eu-west-1.localhost", "marlet.us-east-2.localhost", "marlet.ap-south-1.localhost"});
    service_ = new LoopbackService(*tls_);
  }
  static void TearDownTestSuite() {
    // The reverse of the order of creation: the server was built from the files of tls_, so it
    // goes first.
    delete service_;
    delete tls_;
  }
  void SetUp() override {
    // The port travels with the domain, which makes the endpoint
    // "marlet.<region>.localhost:<port>", the same text host() builds for comparison.
    home_.setEnv("FERNHOLLOW_API_DOMAIN", "localhost:" + std::to_string(service_->port()));
    home_.setEnv("FERNHOLLOW_CA_BUNDLE", tls_->caFile());
    home_.setEnv("FERNHOLLOW_ACCESS_KEY_ID", "FHLTESTKEY");
    home_.setEnv("FERNHOLLOW_SECRET_ACCESS_KEY", "test/secret+key");
  }
  Client client(tc::Options options) {
    // ASSERT_* cannot be used in a function that returns a value, so a failure is recorded with
    // EXPECT_TRUE and an empty Client is returned.
    auto c = NewClient(options);
    EXPECT_TRUE(c) << c.error().message();
    return c ? std::move(*c) : Client{};
  }
  std::string host(const std::string& region) const {
    return "marlet." + region + ".localhost:" + std::to_string(service_->port());
  }

  static TestTls* tls_;
  static LoopbackService* service_;
  TempHome home_;
};
TestTls* MarletClient::tls_ = nullptr;
LoopbackService* MarletClient::service_ = nullptr;

TEST_F(MarletClient, ListIsSignedForTheRegionAndDecoded) {
  // The key pair comes from the environment and the region from the option, so neither file is
  // needed and the profile name changes nothing in the result.
  Client c = client({plinth::configurator::WithRegion("eu-west-1"), plinth::configurator::WithProfile("work")});
  auto out = c.Machine.List(base::Context::background(), NewMachineListInput());
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->GetMachines().size(), 2u);
  EXPECT_EQ(out->GetMachines()[0]->GetCloudPowerState(), MachineCloudPowerStateRunning);
  EXPECT_EQ(out->GetMachines()[1]->GetCloudPowerState(), MachineCloudPowerStateUnknown);

  Seen seen = service_->last();
  EXPECT_EQ(seen.host, host("eu-west-1"));
  EXPECT_EQ(seen.path, "/api/Machine/List");
  EXPECT_EQ(seen.contentType, "application/tamberly.fernhollow.marlet.machinelistinput+json");
  EXPECT_EQ(seen.body, "{}");
  EXPECT_EQ(seen.header("X-Fhl-Service"), "marlet");
  EXPECT_EQ(seen.header("X-Fhl-Region"), "eu-west-1");
  EXPECT_EQ(seen.header("X-Fhl-Resource"), "Machine");
  EXPECT_EQ(seen.header("X-Fhl-Operation"), "List");
  EXPECT_EQ(seen.header("X-Fhl-Content-Sha256"), plinth::signingv1::hexEncode(plinth::signingv1::hashSHA256("{}")));
  // rfind with position 0 tries a match at the start alone, so this is a "starts with" check.
  EXPECT_EQ(seen.header("Authorization").rfind("FHL1-HMAC-SHA256 Credential=FHLTESTKEY/", 0), 0u);
  EXPECT_NE(seen.header("Authorization").find("/eu-west-1/marlet/fhl1_request, SignedHeaders="), std::string::npos)
      << seen.header("Authorization");

  // Placed after the other checks because GTEST_SKIP returns from the test; by then they have
  // already run.
  if (std::string_view(FH_PYTHON).empty()) {
    GTEST_SKIP() << "the request and its signature headers are checked; the signature is not compared with the "
                    "reference signer's: this build's tests run under Wine, which starts a Linux program (the "
                    "build machine's Python) with no handle to wait on and without its output";
  }
  EXPECT_EQ(seen.header("Authorization"), referenceAuthorization(seen, "eu-west-1"));
}

TEST_F(MarletClient, ProblemAnswersAreTheCallsTypedErrors) {
  Client c = client({});
  MachineStartInput start;
  start.Id = "m-1";
  auto started = c.Machine.Start(base::Context::background(), start);
  ASSERT_FALSE(started);
  EXPECT_TRUE(plinth::IsAccessDeniedProblem(started.error())) << started.error().message();
  EXPECT_EQ(started.error().message(), "the key was refused");
  EXPECT_EQ(service_->last().host, host("us-east-2")) << "the default region";

  MachineStopInput stop;
  stop.Id = "m-9";
  auto stopped = c.Machine.Stop(base::Context::background(), stop);
  ASSERT_FALSE(stopped);
  // Must be an ASSERT: the next line dereferences the result of the cast.
  ASSERT_TRUE(base::is<MachineNotFoundProblem>(stopped.error()));
  EXPECT_EQ(base::as<MachineNotFoundProblem>(stopped.error())->GetMessage(), "no machine m-9");
}

TEST_F(MarletClient, AnswerOfAnotherRecordTypeIsAnError) {
  Client c = client({});
  MachineHoldIdleInput hold;
  hold.Id = "m-1";
  // The answer arrives with status 200 and decodes, but into a record whose dynamic_cast to the
  // expected output gives null in callOperation, which then reports both type names.
  auto held = c.Machine.HoldIdle(base::Context::background(), hold);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message(),
            "unexpected output application/tamberly.fernhollow.marlet.machinestopoutput of Machine.HoldIdle, want "
            "application/tamberly.fernhollow.marlet.machineholdidleoutput");
  EXPECT_EQ(service_->last().body, R"({"id":"m-1"})");
}

TEST_F(MarletClient, UnsignedOperationGoesOutWithTheRegionOnly) {
  // SetUp has provided a complete key pair, so the missing signature headers below come from the
  // operation and not from missing keys. The region is still filled into the host.
  Client c = client({plinth::configurator::WithRegion("ap-south-1")});
  MachineRegistrationKeyRedeemInput redeem;
  redeem.Key = "rk-1";
  ASSERT_TRUE(c.Machine.RegistrationKey.Redeem(base::Context::background(), redeem));
  Seen seen = service_->last();
  EXPECT_EQ(seen.host, host("ap-south-1"));
  EXPECT_EQ(seen.path, "/api/MachineRegistrationKey/Redeem");
  EXPECT_EQ(seen.header("Authorization"), "");
  EXPECT_EQ(seen.header("X-Fhl-Date"), "");
}

TEST_F(MarletClient, ClientsOfTwoRegionsGoToTwoHostsSignedForEach) {
  // The HTTP client given by option trusts the test CA explicitly.
  auto http = base::newCurlClient(base::HttpClientOptions{tls_->caFile()});
  // An option may be applied to targets of several kinds; the cast picks out the transport and
  // leaves the others as they are.
  auto withHttp = tc::OptionFunc([http](tc::OptionTarget& target) -> base::Error {
    if (auto* transport = dynamic_cast<tc::HTTPJSONTransport*>(&target)) transport->Client = http;
    return {};
  });
  // Both clients use the same HTTP client, so a host or signing region kept from the first round
  // would show up in the second.
  for (std::string region : {"eu-west-1", "ap-south-1"}) {
    Client c = client({withHttp, plinth::configurator::WithRegion(region)});
    ASSERT_TRUE(c.Machine.List(base::Context::background(), NewMachineListInput()));
    Seen seen = service_->last();
    EXPECT_EQ(seen.host, host(region));
    EXPECT_EQ(seen.header("X-Fhl-Region"), region);
    EXPECT_NE(seen.header("Authorization").find("/" + region + "/marlet/fhl1_request"), std::string::npos);
  }
}

TEST_F(MarletClient, GivenTransportIsUsedAndNoConfigurationIsRead) {
  // Built while the environment still holds a complete key pair, before the next lines spoil the
  // configuration.
  auto transport = NewEndpointTransport({});
  ASSERT_TRUE(transport) << transport.error().message();
  // A broken file alone would go unnoticed, because a complete pair in the environment makes it
  // unneeded. Removing the key ID forces the file to be read, and the failing NewClient proves
  // that this setup does break a client that reads its configuration.
  home_.writeCredentials("profiles: [broken\n");
  home_.setEnv("FERNHOLLOW_ACCESS_KEY_ID", std::nullopt);
  auto withoutTransport = NewClient({});
  ASSERT_FALSE(withoutTransport);
  EXPECT_EQ(withoutTransport.error().message().rfind("failed to parse credentials file: ", 0), 0u);

  auto c = NewClient({plinth::WithTransport(*transport)});
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_TRUE(c->Machine.List(base::Context::background(), NewMachineListInput()));
  EXPECT_NE(service_->last().header("Authorization"), "") << "the given transport keeps its own keys";
}

TEST_F(MarletClient, OneClientServesSeveralThreadsAtOnce) {
  Client c = client({plinth::configurator::WithRegion("eu-west-1")});
  // The threads only count successes, and the expectation runs after the joins: 4 threads with 5
  // calls each give 20.
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        if (c.Machine.List(base::Context::background(), NewMachineListInput())) ++succeeded;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(succeeded.load(), 20);
  EXPECT_EQ(service_->last().header("X-Fhl-Region"), "eu-west-1");
}

}  // namespace
}  // namespace marlet
