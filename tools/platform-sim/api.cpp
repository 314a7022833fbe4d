/*
 * Turns one HTTP request into a reply by passing it through a fixed series of checks, where the
 * first failure answers. The request record is filled in along the way, so a request refused early
 * is still logged with whatever was known by then. Host, route, method and signature come before
 * the injected faults, so a request refused there never asks for any. Some faults answer on the
 * spot, while others are remembered and shape the reply once the operation has run.
 */
#include "tools/platform-sim/api.h"

#include <fmt/format.h>

#include <thread>

#include "pkg/base/log.h"
#include "pkg/clients/marlet-sdk/module.h"
#include "pkg/clients/plinth-sdk/configurator/client_options.h"
#include "pkg/clients/plinth-sdk/types.h"
#include "pkg/clients/quillard-sdk/module.h"
#include "tamberly-runtime/client/mime.h"
#include "tamberly-runtime/client/operation.h"
#include "tamberly-runtime/client/resource.h"
#include "tools/platform-sim/auth.h"
#include "tools/platform-sim/issues_service.h"
#include "tools/platform-sim/machine_service.h"

namespace platformsim {
namespace {

namespace tc = tamberly::client;

// Null means the service is not served, and route relies on that before it dereferences the
// result. A service added here also needs its own branch where route picks the operation handler,
// because whatever is not marlet goes to the issues service there.
const tc::Package* packageOf(std::string_view service) {
  if (service == "marlet") return &marlet::Module();
  if (service == "quillard") return &quillard::Module();
  return nullptr;
}

std::string hostnameOf(std::string_view hostHeader) {
  const auto colon = hostHeader.rfind(':');
  // Cuts at the last colon, so "marlet.us-east-2.localhost:8080" loses ":8080". A bracketed IPv6
  // address has colons of its own and is kept whole.
  if (colon != std::string_view::npos && hostHeader.find(']') == std::string_view::npos) {
    return std::string(hostHeader.substr(0, colon));
  }
  return std::string(hostHeader);
}

// The body is HTML, not a problem record, so a client meets an error it can't decode as one of the
// service's own.
Reply serverErrorPage(int status) {
  Reply reply;
  reply.status = status;
  reply.contentType = "text/html; charset=utf-8";
  reply.body = fmt::format(
      "<!DOCTYPE html>\n<html><head><title>{0} Server Error</title></head>\n"
      "<body><h1>{0} Server Error</h1><p>The server could not answer (injected by platform-sim).</p></body></html>\n",
      status);
  return reply;
}

Reply throttled(const Fault& fault) {
  plinth::ThrottledProblem record = plinth::NewThrottledProblem();
  record.Message = "rate exceeded: slow down";
  record.RetryAfterMs = fault.retryAfterMs;
  Reply reply = recordReply(429, record, true);
  if (fault.retryAfterMs) {
    // The header counts whole seconds, so the milliseconds are rounded up: 1500 gives (1500 + 999)
    // / 1000 = 2, and 1000 gives 1. Rounding down would invite a retry before the time given in
    // the body.
    reply.headers.emplace_back("Retry-After", std::to_string((*fault.retryAfterMs + 999) / 1000));
  }
  return reply;
}

}  // namespace

// Accepts exactly two non-empty labels before the suffix: "marlet.us-east-2.localhost" gives
// "marlet" and "us-east-2". The outputs are written only on success.
bool parseServiceHost(std::string_view hostname, std::string& service, std::string& region) {
  constexpr std::string_view suffix = ".localhost";
  if (!hostname.ends_with(suffix)) return false;
  hostname.remove_suffix(suffix.size());
  const auto dot = hostname.find('.');
  // Refuses a lone label, an empty service (".us-east-2") and an empty region ("marlet.").
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= hostname.size()) return false;
  const std::string_view rest = hostname.substr(dot + 1);
  if (rest.find('.') != std::string_view::npos) return false;
  service = std::string(hostname.substr(0, dot));
  region = std::string(rest);
  return true;
}

Reply Api::handle(const ApiRequest& request) {
  RequestRecord record;
  record.at = base::Time::now().toRFC3339();
  record.host = hostnameOf(request.hostHeader);
  Reply reply = route(request, record);
  // A dropped connection sends no status, so 0 is recorded in its place.
  record.status = reply.dropConnection ? 0 : reply.status;
  // One line per request; the key itself never appears, only its profile.
  base::logf("platform-sim: {} {} {}/{} profile={} verdict={}{} -> {}", request.method, record.host,
             record.resource.empty() ? "-" : record.resource, record.operation.empty() ? "-" : record.operation,
             record.profile.empty() ? "-" : record.profile, record.verdict,
             record.fault.empty() ? "" : " fault=" + record.fault,
             reply.dropConnection ? std::string("dropped") : std::to_string(reply.status));
  // The record is moved away here, so the log line above has to be written first.
  log_.add(std::move(record));
  return reply;
}

Reply Api::route(const ApiRequest& request, RequestRecord& record) {
  // Stays "none" for requests answered before the signature step.
  record.verdict = "none";
  std::string service, region;
  if (!parseServiceHost(record.host, service, region) || packageOf(service) == nullptr) {
    return builtinErrorReply(404, "NOT_FOUND", fmt::format("no service is served at {}", record.host));
  }
  record.service = service;
  record.region = region;
  const tc::Package& pkg = *packageOf(service);

  std::string_view path = request.target;
  path = path.substr(0, path.find('?'));
  constexpr std::string_view prefix = "/api/";
  // The search starts after the prefix, so "/api/Machine/Get" splits into "Machine" and "Get".
  // Further slashes stay in the operation name, which then has to match as a whole.
  const auto slash = path.starts_with(prefix) ? path.find('/', prefix.size()) : std::string_view::npos;
  if (slash == std::string_view::npos) {
    return builtinErrorReply(404, "NOT_FOUND", fmt::format("no route {}", path));
  }
  const std::string resourceName(path.substr(prefix.size(), slash - prefix.size()));
  const std::string operationName(path.substr(slash + 1));
  // Recorded before the lookup, so the log also shows names that don't exist.
  record.resource = resourceName;
  record.operation = operationName;
  const tc::Resource* resource = pkg.FindUniqueResource(resourceName);
  const tc::Operation* operation = resource ? resource->FindOperation(operationName) : nullptr;
  if (operation == nullptr) {
    return builtinErrorReply(404, "NOT_FOUND", fmt::format("{} has no operation {}/{}", service, resourceName,
                                                           operationName),
                             resourceName, operationName);
  }
  if (request.method != "POST") {
    return builtinErrorReply(405, "METHOD_NOT_ALLOWED", "operations are called with POST", resourceName,
                             operationName);
  }

  // Only operations whose schema carries this annotation are verified. The others pass with the
  // verdict "unsigned", whatever headers they bring.
  if (plinth::configurator::FindSignedOperationV1Annotation(operation->Annotations()) != nullptr) {
    const AuthResult auth = verifyRequest(
        keys_,
        ReceivedRequest{request.method, request.target, request.hostHeader, request.authorization, request.date,
                        request.body, service, region, resourceName, operationName, request.header},
        base::Time::now());
    // Set before the refusal below, so the log tells why a 403 was sent.
    record.verdict = std::string(verdictName(auth.verdict));
    record.profile = auth.profile;
    if (auth.verdict != Verdict::Ok) {
      plinth::AccessDeniedProblem denied = plinth::NewAccessDeniedProblem();
      denied.Message = std::string(verdictMessage(auth.verdict));
      return recordReply(403, denied, true);
    }
  } else {
    record.verdict = std::string(verdictName(Verdict::Unsigned));
  }

  bool wrongContentType = false;
  std::optional<Fault> trickle;
  bool endless = false;
  // Faults apply in the order taken. A latency fault sleeps on the calling thread and lets the
  // loop go on, so it can precede another fault. One that returns ends the loop, and those after
  // it are neither applied nor recorded.
  for (const Fault& fault : faults_.take(service, resourceName, operationName)) {
    if (!record.fault.empty()) record.fault += ",";
    record.fault += faultKindName(fault.kind);
    switch (fault.kind) {
      case FaultKind::Latency:
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.latencyMs));
        break;
      case FaultKind::ServerError: return serverErrorPage(fault.status);
      case FaultKind::Reset: {
        Reply reply;
        reply.dropConnection = true;
        return reply;
      }
      case FaultKind::Throttle: return throttled(fault);
      case FaultKind::WrongContentType: wrongContentType = true; break;
      case FaultKind::Blackhole: {
        Reply reply;
        reply.delivery = Delivery::Hold;
        reply.faultClearing = fault.clearing;
        // With this set, handle logs a held request as dropped, with status 0.
        reply.dropConnection = true;
        return reply;
      }
      // Copied, because the loop's reference is gone by the time the reply is shaped.
      case FaultKind::Trickle: trickle = fault; break;
      case FaultKind::Endless: endless = true; break;
    }
  }

  const std::string expected = operation->Input().Path().MIMENameJSONHTTP();
  auto mime = tc::NewMIME(request.contentType);
  auto wanted = tc::NewMIME(expected);
  // A content type that can't be parsed gets the same 415 as a wrong one.
  if (!mime || !wanted || mime->Type() != wanted->Type()) {
    return builtinErrorReply(415, "UNSUPPORTED_MEDIA_TYPE",
                             fmt::format("the body must be sent as {}", expected), resourceName, operationName);
  }
  std::shared_ptr<tc::Struct> input = operation->Input().New();
  if (!input) return builtinErrorReply(500, "INTERNAL", "the operation has no input type");
  if (base::Error err = tc::decodeJSON(*input, request.body)) {
    return builtinErrorReply(400, "VALIDATION", fmt::format("the body is not a valid input record: {}",
                                                            err.message()),
                             resourceName, operationName);
  }

  // Comes after decoding, so an invalid body still gets its 400, but before the operation, so the
  // account does not change.
  if (endless) {
    Reply reply;
    reply.contentType = operation->Output().Path().MIMENameJSONHTTP();
    reply.delivery = Delivery::Endless;
    return reply;
  }

  auto output = service == "marlet"
                    ? machineOperation(account_, region, resourceName, operationName, *input)
                    : issuesOperation(account_, region, resourceName, operationName, *input);
  Reply reply;
  if (!output) {
    reply = errorReply(output.error());
  } else if (*output == nullptr) {
    reply = builtinErrorReply(501, "NOT_IMPLEMENTED",
                              fmt::format("{}/{} is not simulated", resourceName, operationName), resourceName,
                              operationName);
  } else {
    reply = recordReply(200, **output);
  }
  // Applied last, so these faults also mark error replies. The operation has already taken effect,
  // and status and body stay as they were.
  if (wrongContentType) reply.contentType = "application/json";
  if (trickle) {
    reply.delivery = Delivery::Trickle;
    reply.trickleMs = trickle->intervalMs;
  }
  return reply;
}

}  // namespace platformsim
