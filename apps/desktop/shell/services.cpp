/*
 * Keeps a table from full names to operations: add() checks a whole service before putting it in,
 * and call() finds one entry, runs it and returns its JSON or error. The adapter made by op() does
 * not know its own name, so call() puts the full name in front of argument errors, and it turns
 * exceptions into errors too. The table has no lock, so registration must be over before other
 * threads call.
 */
#include "apps/desktop/shell/services.h"

#include <fmt/format.h>

#include <exception>

#include "pkg/base/quote.h"

namespace desktop::shell {

namespace {

// Names travel inside the full name's dots and in error texts; control
// characters, spaces and dots inside a type or operation name would make a
// full name ambiguous.
bool cleanPart(std::string_view part, bool allowDots) {
  if (part.empty()) return false;
  for (char c : part) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and refused
    // as control characters. As it is, UTF-8 letters pass.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '"' || c == '\\') return false;
    if (c == '.' && !allowDots) return false;
  }
  return true;
}

}  // namespace

std::string UnknownOperation::message() const { return "unknown operation " + base::quote(name_); }

namespace detail {

std::string argumentCountError(std::size_t want, std::size_t got) {
  return fmt::format("expected {} argument{}, got {}", want, want == 1 ? "" : "s", got);
}

std::string argumentKindError(std::size_t position, const char* kind) {
  return fmt::format("argument {} must be {}", position, kind);
}

}  // namespace detail

base::Error ServiceRegistry::add(Service service) {
  if (!cleanPart(service.packagePath, true)) {
    return base::newError("service package path {} is not a valid name part", base::quote(service.packagePath));
  }
  if (!cleanPart(service.typeName, false)) {
    return base::newError("service type name {} is not a valid name part", base::quote(service.typeName));
  }
  std::map<std::string, Operation, std::less<>> added;
  for (auto& [name, fn] : service.operations) {
    if (!cleanPart(name, false)) return base::newError("operation name {} is not a valid name part", base::quote(name));
    std::string full = service.packagePath + "." + service.typeName + "." + name;
    if (!fn) return base::newError("operation {} has no function", full);
    // operations_ holds the earlier services and added holds this one, so a name repeated within
    // one service is caught too.
    if (operations_.contains(full) || added.contains(full)) return base::newError("operation {} is registered twice", full);
    added.emplace(std::move(full), std::move(fn));
  }
  // Reached only after the last operation has passed, so a refusal leaves the table as it was.
  // merge would silently skip taken names, but the check above has ruled them out.
  operations_.merge(added);
  return {};
}

base::Result<json> ServiceRegistry::call(std::string_view fullName, const json& args, const base::Context& ctx) const {
  const auto it = operations_.find(fullName);
  if (it == operations_.end()) return base::fail(base::Error::make<UnknownOperation>(std::string(fullName)));
  if (!args.is_null() && !args.is_array()) {
    return base::fail(base::Error::make<BadArguments>(fmt::format("{}: arguments must be a list", it->first)));
  }
  static const json noArgs = json::array();
  try {
    auto result = it->second(ctx, args.is_null() ? noArgs : args);
    // Only argument errors gain the name; an operation's own error keeps its text and kind.
    if (!result && base::is<BadArguments>(result.error())) {
      return base::fail(base::Error::make<BadArguments>(fmt::format("{}: {}", it->first, result.error().message())));
    }
    return result;
  } catch (const std::exception& e) {
    return base::fail(base::newError("{}: {}", it->first, e.what()));
  } catch (...) {
    return base::fail(base::newError("{}: unexpected failure", it->first));
  }
}

bool ServiceRegistry::contains(std::string_view fullName) const { return operations_.contains(fullName); }

std::vector<std::string> ServiceRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(operations_.size());
  for (const auto& [name, fn] : operations_) out.push_back(name);
  return out;
}

}  // namespace desktop::shell
