// The HTTPS server: one listening socket for every host name. Service hosts
// ("<service>.<region>.localhost") reach the API; "localhost" serves the
// control endpoint under /_sim/ and the download area under /desktop.
// Certificates come from the simulator's own CA, per server name.
#pragma once

#include <memory>
#include <string>

#include "pkg/base/result.h"
#include "tools/platform-sim/api.h"
#include "tools/platform-sim/certs.h"
#include "tools/platform-sim/connections.h"
#include "tools/platform-sim/control.h"
#include "tools/platform-sim/downloads.h"
#include "tools/platform-sim/faults.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}

namespace platformsim {

class SimServer {
 public:
  // Counts every TLS connection in `connections`; a fault that holds or
  // slows an answer waits on `faults`.
  SimServer(CertificateAuthority& ca, Api& api, Control& control, const Downloads& downloads, Faults& faults,
            ConnectionCounter& connections);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Binds and starts listening on host:port (port 0 picks a free one);
  // gives the port. Connections queue from here on.
  base::Result<int> bind(const std::string& host, int port);
  // Serves until stop(); call on a thread of its own.
  void run();
  // Stops serving; run() returns, also while faults hold connections.
  // Safe from any thread.
  void stop();

 private:
  void write(const Reply& reply, const httplib::Request& req, httplib::Response& res);
  void hold(const Reply& reply, const httplib::Request& req);

  std::unique_ptr<httplib::SSLServer> server_;
  Api& api_;
  Control& control_;
  const Downloads& downloads_;
  Faults& faults_;
};

}  // namespace platformsim
