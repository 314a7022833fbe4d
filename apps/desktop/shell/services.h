// Bound services: named operations the page may call through the bridge.
//
// A service is registered as {package path, type name, {operation name →
// function}}; the page calls an operation by its full name
// "<package path>.<type name>.<operation>", for example
// "fernhollow/desktop/internal/fleet.Session.Machines". Only full names
// resolve: a short form ("fleet.Session.Machines") is an unknown operation.
// Arguments arrive as a JSON array of positional values; the result is JSON
// (null when the operation has nothing to return) or an error whose text the
// page's call rejects with.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "pkg/base/result.h"

namespace desktop::shell {

using json = nlohmann::ordered_json;

// One operation: the call's context and positional arguments (a JSON array)
// in, JSON or an error out. The context ends when the application quits, so
// a call waiting on the network gives up instead of holding the quit.
// Operations run on bridge worker threads and may run at the same time as
// each other; each service guards its own state.
using Operation = std::function<base::Result<json>(const base::Context& ctx, const json& args)>;

struct Service {
  std::string packagePath;  // "fernhollow/desktop/internal/fleet"
  std::string typeName;     // "Session"
  std::vector<std::pair<std::string, Operation>> operations;
};

// The error of a call whose name matches no registered operation:
// `unknown operation "<name>"`.
class UnknownOperation : public base::ErrorNode {
 public:
  explicit UnknownOperation(std::string name) : name_(std::move(name)) {}
  std::string message() const override;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// The error of a call whose arguments do not fit the operation:
// "<name>: <what is wrong>".
class BadArguments : public base::ErrorNode {
 public:
  explicit BadArguments(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

// The registered operations by full name. Built once at start (add), then
// read-only: call() may run on any thread at any time.
class ServiceRegistry {
 public:
  // Adds every operation of a service. Fails, adding nothing, when a name
  // part is empty, contains a character a full name cannot carry, an
  // operation has no function, or a full name is already taken.
  base::Error add(Service service);

  // Runs the operation named in full with positional arguments (a JSON array;
  // null counts as no arguments) and the call's context. Errors:
  // UnknownOperation, BadArguments, or the operation's own error. An
  // exception escaping an operation becomes an error "<name>: <what>", so
  // nothing throws out of here.
  base::Result<json> call(std::string_view fullName, const json& args,
                          const base::Context& ctx = base::Context::background()) const;

  bool contains(std::string_view fullName) const;
  // The full names in sorted order.
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Operation, std::less<>> operations_;
};

namespace detail {

template <class T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
  static constexpr const char* kind = "a text";
  static bool fits(const json& v) { return v.is_string(); }
  static std::string get(const json& v) { return v.get<std::string>(); }
};

template <>
struct ArgDecoder<bool> {
  static constexpr const char* kind = "a boolean";
  static bool fits(const json& v) { return v.is_boolean(); }
  static bool get(const json& v) { return v.get<bool>(); }
};

// Whole numbers: JSON integers, or numbers with no fractional part, within
// the C++ type's range (JavaScript sends 60 and 60.0 alike).
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct ArgDecoder<T> {
  static constexpr const char* kind = "a whole number";
  static bool fits(const json& v) {
    if (v.is_number_unsigned()) return std::in_range<T>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::in_range<T>(v.get<std::int64_t>());
    if (v.is_number_float()) {
      const double d = v.get<double>();
      // 2^63 bounds what an int64 holds exactly; NaN fails both tests.
      if (!(d >= -9.2e18 && d <= 9.2e18) || d != std::trunc(d)) return false;
      return std::in_range<T>(static_cast<std::int64_t>(d));
    }
    return false;
  }
  static T get(const json& v) {
    return v.is_number_float() ? static_cast<T>(v.get<double>())
           : v.is_number_unsigned() ? static_cast<T>(v.get<std::uint64_t>())
                                    : static_cast<T>(v.get<std::int64_t>());
  }
};

template <>
struct ArgDecoder<double> {
  static constexpr const char* kind = "a number";
  static bool fits(const json& v) { return v.is_number(); }
  static double get(const json& v) { return v.get<double>(); }
};

template <>
struct ArgDecoder<json> {
  static constexpr const char* kind = "a JSON value";
  static bool fits(const json&) { return true; }
  static json get(const json& v) { return v; }
};

std::string argumentCountError(std::size_t want, std::size_t got);
std::string argumentKindError(std::size_t position, const char* kind);

template <class R>
base::Result<json> toResult(R&& r) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, base::Error>) {
    if (r) return base::fail(std::forward<R>(r));
    return json(nullptr);
  } else if constexpr (std::is_same_v<T, base::Result<void>>) {
    if (!r) return base::fail(r.error());
    return json(nullptr);
  } else if constexpr (std::is_same_v<T, base::Result<json>>) {
    return std::forward<R>(r);
  } else {
    if (!r) return base::fail(r.error());
    return json(*r);
  }
}

}  // namespace detail

// op<A...>(fn) adapts a typed function to an Operation. fn takes the call's
// context first when it accepts one (fn(ctx, a...)), else only the
// arguments (fn(a...)). The arguments are decoded by position: std::string (JSON text), integral types (whole
// numbers in range), bool, double, or json (taken as is); a wrong count or
// kind fails with BadArguments before fn runs. fn returns base::Result<T>
// for any T convertible to JSON, base::Result<void> or base::Error (both
// answer null on success).
template <class... A, class F>
Operation op(F fn) {
  return [fn = std::move(fn)](const base::Context& ctx, const json& args) -> base::Result<json> {
    constexpr std::size_t want = sizeof...(A);
    const std::size_t got = args.is_array() ? args.size() : 0;
    if (got != want) return base::fail(base::Error::make<BadArguments>(detail::argumentCountError(want, got)));
    std::size_t bad = 0;  // 1-based position of the first argument that does not fit
    const char* badKind = nullptr;
    std::size_t position = 0;
    const auto check = [&](bool fits, const char* kind) {
      ++position;
      if (!fits && bad == 0) {
        bad = position;
        badKind = kind;
      }
    };
    (check(detail::ArgDecoder<A>::fits(args[position]), detail::ArgDecoder<A>::kind), ...);
    (void)check;
    if (bad != 0) return base::fail(base::Error::make<BadArguments>(detail::argumentKindError(bad, badKind)));
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      if constexpr (std::is_invocable_v<const F&, const base::Context&, A...>) {
        return detail::toResult(fn(ctx, detail::ArgDecoder<A>::get(args[I])...));
      } else {
        (void)ctx;
        return detail::toResult(fn(detail::ArgDecoder<A>::get(args[I])...));
      }
    }(std::index_sequence_for<A...>{});
  };
}

}  // namespace desktop::shell
