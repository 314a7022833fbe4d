#include "tools/platform-sim/server.h"

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>

#include "pkg/base/log.h"

namespace platformsim {
namespace {

constexpr std::size_t kWorkerThreads = 48;
constexpr std::size_t kMaxBody = 4 * 1024 * 1024;

std::string hostnameOf(const std::string& hostHeader) {
  const auto colon = hostHeader.rfind(':');
  return colon == std::string::npos ? hostHeader : hostHeader.substr(0, colon);
}

// Ends the connection at once: with a zero linger time the close that
// follows sends a reset, and shutting the socket down stops any answer.
void dropConnection(const httplib::Request& req) {
  if (req.ssl == nullptr) return;
  const int fd = SSL_get_fd(req.ssl);
  if (fd < 0) return;
  linger lg{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::shutdown(fd, SHUT_RDWR);
}

// True once the client has closed its side or the socket failed.
bool peerGone(const httplib::Request& req) {
  if (req.ssl == nullptr) return true;
  pollfd p{SSL_get_fd(req.ssl), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) != 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

constexpr std::size_t kEndlessChunk = 64 * 1024;

}  // namespace

void SimServer::hold(const Reply& reply, const httplib::Request& req) {
  while (!faults_.holdUntilCleared(reply.faultClearing, std::chrono::milliseconds(200))) {
    if (peerGone(req)) return;
  }
}

void SimServer::write(const Reply& reply, const httplib::Request& req, httplib::Response& res) {
  if (reply.delivery == Delivery::Hold) hold(reply, req);
  if (reply.dropConnection) {
    dropConnection(req);
    res.status = 500;
    return;
  }
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  switch (reply.delivery) {
    case Delivery::AtOnce:
    case Delivery::Hold: res.set_content(reply.body, reply.contentType); break;
    case Delivery::Trickle: {
      const auto interval = std::chrono::milliseconds(reply.trickleMs);
      res.set_content_provider(reply.body.size(), reply.contentType,
                               [this, body = reply.body, interval](std::size_t offset, std::size_t,
                                                                   httplib::DataSink& sink) {
                                 if (!faults_.pause(interval)) return false;
                                 return sink.write(body.data() + offset, 1);
                               });
      break;
    }
    case Delivery::Endless:
      // An object that never closes: white space after "{" is a valid
      // beginning of every record, so only a size limit ends it.
      res.set_chunked_content_provider(reply.contentType, [this](std::size_t offset, httplib::DataSink& sink) {
        if (faults_.released() || !sink.is_writable()) return false;
        static const std::string spaces(kEndlessChunk, ' ');
        if (offset == 0 && !sink.write("{", 1)) return false;
        return sink.write(spaces.data(), spaces.size());
      });
      break;
  }
}

SimServer::SimServer(CertificateAuthority& ca, Api& api, Control& control, const Downloads& downloads,
                     Faults& faults, ConnectionCounter& connections)
    : api_(api), control_(control), downloads_(downloads), faults_(faults) {
  server_ = std::make_unique<httplib::SSLServer>(
      [&ca, &connections](SSL_CTX& ctx) { return connections.attach(&ctx) && ca.configure(&ctx); });
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // Answers go out as several TLS records; without NODELAY each request
  // waits for the client's delayed ACK (about 40 ms).
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(1000000);
  // Longer than the clients' idle time (90 s) and their 45-s rhythm, so a
  // pooled connection is the client's to close.
  server_->set_keep_alive_timeout(120);
  server_->set_payload_max_length(kMaxBody);

  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    const std::string hostname = hostnameOf(host);
    const std::string path = req.path;
    if (hostname == "localhost" || hostname == "127.0.0.1") {
      if (path.starts_with("/_sim/")) {
        write(control_.handle(req.method, path, req.body), req, res);
        return;
      }
      if ((req.method == "GET" || req.method == "HEAD") &&
          (path == kDownloadPrefix || path.starts_with(std::string(kDownloadPrefix) + "/"))) {
        write(downloads_.serve(path), req, res);
        return;
      }
      res.status = 404;
      res.set_content("404 not found\n", "text/plain; charset=utf-8");
      return;
    }
    ApiRequest api{req.method,
                   req.target,
                   host,
                   req.get_header_value("Content-Type"),
                   req.get_header_value("Authorization"),
                   req.get_header_value("X-Fhl-Date"),
                   req.body,
                   [&req](std::string_view name) -> std::optional<std::string> {
                     const std::string key(name);
                     if (!req.has_header(key)) return std::nullopt;
                     return req.get_header_value(key);
                   }};
    write(api_.handle(api), req, res);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->Patch(".*", handler);
  server_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    const Reply reply = builtinErrorReply(500, "INTERNAL", "internal error");
    res.status = reply.status;
    res.set_content(reply.body, reply.contentType);
  });
}

SimServer::~SimServer() = default;

base::Result<int> SimServer::bind(const std::string& host, int port) {
  if (!server_->is_valid()) return base::fail(base::newError("could not set up TLS"));
  if (port == 0) {
    const int bound = server_->bind_to_any_port(host);
    if (bound <= 0) return base::fail(base::newError("could not listen on {}:0", host));
    return bound;
  }
  if (!server_->bind_to_port(host, port)) return base::fail(base::newError("could not listen on {}:{}", host, port));
  return port;
}

void SimServer::run() { server_->listen_after_bind(); }

void SimServer::stop() {
  // Held and trickled answers end first; the worker threads can then be joined.
  faults_.release();
  server_->stop();
}

}  // namespace platformsim
