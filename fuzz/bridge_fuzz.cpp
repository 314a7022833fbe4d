// Bridge messages from the page: each request text goes through
// parseRequest, a call through the service registry's argument decoding
// (operations of every argument kind the app's services take), and the
// answer back through the reply encoder. Every text the native side makes
// must be plain ASCII JSON, whatever the page sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "apps/desktop/shell/bridge.h"
#include "apps/desktop/shell/services.h"

namespace {

using namespace desktop::shell;

const ServiceRegistry& registry() {
  static const ServiceRegistry services = [] {
    ServiceRegistry r;
    Service s{"fernhollow/desktop/internal/fuzz", "Session", {}};
    s.operations.emplace_back("Echo", op<json>([](const json& v) -> base::Result<json> { return v; }));
    s.operations.emplace_back("Hold", op<std::string, std::int32_t>([](std::string id, std::int32_t hours) -> base::Result<json> {
      return json{{"id", std::move(id)}, {"hours", hours}};
    }));
    s.operations.emplace_back("Set", op<std::string, bool, double>([](std::string name, bool on, double x) -> base::Result<json> {
      return json{{"name", std::move(name)}, {"on", on}, {"x", x}};
    }));
    s.operations.emplace_back("Count", op<std::uint64_t, std::int64_t>([](std::uint64_t a, std::int64_t b) -> base::Result<json> {
      return json{{"a", a}, {"b", b}};
    }));
    s.operations.emplace_back("Fail", op<std::string>([](std::string text) -> base::Error {
      return base::newError("{}", text);
    }));
    if (r.add(std::move(s))) std::abort();
    return r;
  }();
  return services;
}

void checkAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) std::abort();
  }
  // What the native side writes parses back as JSON.
  if (!json::accept(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = bridge::parseRequest(text);
  if (!parsed) {
    (void)parsed.error().message();
    return 0;
  }
  if (auto* bad = std::get_if<bridge::ParsedBadly>(&*parsed)) {
    checkAscii(bridge::encodeError(bad->id, bad->message));
    return 0;
  }
  const auto& request = std::get<bridge::Request>(*parsed);
  if (auto* call = std::get_if<bridge::CallRequest>(&request)) {
    checkAscii(bridge::encodeReply(call->id, registry().call(call->name, call->args)));
    for (unsigned char c : bridge::eventScript(call->name, call->args)) {
      if (c >= 0x80) std::abort();
    }
  } else if (auto* clip = std::get_if<bridge::ClipboardRequest>(&request)) {
    checkAscii(bridge::encodeResult(clip->id, json(clip->text)));
  } else {
    checkAscii(bridge::encodeResult(std::get<bridge::ReadyRequest>(request).id, nullptr));
  }
  return 0;
}
