/*
 * Implements the part of SimProcess that does not depend on how the simulator was started. The
 * platform constructors fill home_ and port_, the latter through portOfReadyLine, and the methods
 * here rely on both. exportEnvironment passes them on to clients through environment variables,
 * while control opens its own TLS connection to the same port. Helpers report failure by ending
 * the test program, but control hands it back as a status.
 */
#include "tools/platform-sim/testing/sim_process.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "pkg/base/env.h"
#include "pkg/base/testing/httplib.h"

namespace platformsim::testing {

void abortTest(const std::string& why) {
  std::fprintf(stderr, "sim_process: %s\n", why.c_str());
  std::abort();
}

int portOfReadyLine(const std::string& line) {
  std::smatch m;
  // The line feed is part of the pattern, so a line cut short aborts instead of yielding a
  // truncated port. A line ending in "localhost:40123" and a line feed gives 40123.
  if (!std::regex_search(line, m, std::regex("^platform-sim ready: api domain localhost:(\\d+)\n$"))) {
    abortTest("unexpected ready line: " + line);
  }
  return std::stoi(m[1]);
}

void SimProcess::exportEnvironment() const {
  base::env::set("HOME", home_.string());
  base::env::set("FERNHOLLOW_API_DOMAIN", "localhost:" + std::to_string(port_));
  base::env::set("FERNHOLLOW_CA_BUNDLE", (data() / "ca.pem").string());
  // Values inherited from the developer's shell would otherwise stay visible to the clients under
  // test.
  for (const char* name :
       {"FERNHOLLOW_ACCESS_KEY_ID", "FERNHOLLOW_SECRET_ACCESS_KEY", "FERNHOLLOW_REGION", "FERNHOLLOW_PROFILE"}) {
    base::env::unset(name);
  }
}

std::pair<int, nlohmann::json> SimProcess::control(const std::string& method, const std::string& path,
                                                   const nlohmann::json& body) const {
  httplib::SSLClient client("localhost", port_);
  client.set_ca_cert_path((data() / "ca.pem").string().c_str());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(30, 0);
  const std::string text = body.is_null() ? std::string() : body.dump();
  // Any method other than GET and DELETE goes out as a POST, and only a POST carries the body.
  httplib::Result res = method == "GET"      ? client.Get(path.c_str())
                        : method == "DELETE" ? client.Delete(path.c_str())
                                             : client.Post(path.c_str(), text, "application/json");
  // Status 0 means no HTTP answer came at all, for instance a refused connection, a failed
  // certificate check or a read timeout.
  if (!res) return {0, nullptr};
  // With exceptions off, a body that is not JSON gives a discarded value rather than a throw, so
  // the status still reaches the caller.
  return {res->status, nlohmann::json::parse(res->body, nullptr, false)};
}

std::string SimProcess::log() const {
  std::ifstream in(home_ / "sim.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace platformsim::testing
