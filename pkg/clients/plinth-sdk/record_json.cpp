/*
 * Converts single JSON values into C++ members and writes nested records out. The value readers
 * share one pattern: null succeeds and changes nothing, a wrong kind returns an error naming the
 * Place, and the target is assigned only after every check has passed, so a failed read leaves it
 * as it was. The header's templates for optionals, enumerations and record lists build on these
 * functions.
 */
#include "pkg/clients/plinth-sdk/record_json.h"

#include <limits>

#include "tamberly-runtime/client/json_members.h"

namespace plinth::json {

namespace {

base::Error wrongKind(Place at, std::string_view want, const Json& got) {
  return tamberly::client::json::kindError(at.type, at.key, want, got);
}

// The range is checked in 64 bits before narrowing: for int32, 2147483648 exceeds 2147483647 and
// is refused instead of wrapping. A number with a fraction part, even 1.0, is not an integer here.
template <class T>
base::Error readSigned(const Json& v, T& out, Place at) {
  if (v.is_null()) return {};
  // The unsigned test must come first, because is_number_integer is also true for unsigned values.
  // Read as int64, 18446744073709551615 would become -1 and pass the range check.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return wrongKind(at, "integer in range", v);
    out = static_cast<T>(u);
    return {};
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
      return wrongKind(at, "integer in range", v);
    }
    out = static_cast<T>(i);
    return {};
  }
  return wrongKind(at, "integer", v);
}

}  // namespace

base::Error writeRecord(Json& out, std::string_view key, const tamberly::client::Struct* v) {
  if (v == nullptr) return {};
  Json item;
  if (auto err = v->writeJSON(item)) return err;
  // A record that wrote no members leaves item null, and readRecord would take a null as an absent
  // record.
  if (item.is_null()) item = Json::object();
  out.emplace(key, std::move(item));
  return {};
}

base::Error readText(const Json& v, std::string& out, Place at) {
  if (v.is_null()) return {};
  if (!v.is_string()) return wrongKind(at, "string", v);
  out = v.get_ref<const std::string&>();
  return {};
}

base::Error readFlag(const Json& v, bool& out, Place at) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return wrongKind(at, "boolean", v);
  out = v.get<bool>();
  return {};
}

base::Error readInt32(const Json& v, std::int32_t& out, Place at) { return readSigned(v, out, at); }
base::Error readInt64(const Json& v, std::int64_t& out, Place at) { return readSigned(v, out, at); }

base::Error readUint64(const Json& v, std::uint64_t& out, Place at) {
  if (v.is_null()) return {};
  // The parser stores non-negative integers as unsigned, so -1 fails this test.
  if (!v.is_number_unsigned()) return wrongKind(at, "unsigned integer", v);
  out = v.get<std::uint64_t>();
  return {};
}

base::Error readFloat64(const Json& v, double& out, Place at) {
  if (v.is_null()) return {};
  // Integers are accepted too, rounded to the nearest double beyond 2^53.
  if (!v.is_number()) return wrongKind(at, "number", v);
  out = v.get<double>();
  return {};
}

base::Error readTime(const Json& v, base::Time& out, Place at) {
  if (v.is_null()) return {};
  if (!v.is_string()) return wrongKind(at, "time text", v);
  // Text of the right kind can still be no valid time; the error then carries the parser's own
  // reason.
  auto parsed = base::Time::parseRFC3339(v.get_ref<const std::string&>());
  if (!parsed) {
    return base::Error::make<tamberly::client::JSONError>(
        fmt::format("json: cannot read {}.{}: {}", at.type, at.key, parsed.error().message()));
  }
  out = *parsed;
  return {};
}

base::Error readTextList(const Json& v, std::vector<std::string>& out, Place at) {
  if (v.is_null()) return {};
  if (auto err = expectArray(v, at)) return err;
  // The list is built aside so that a bad element halfway leaves out untouched. A null element
  // becomes an empty string, since readText does not change text.
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const auto& item : v) {
    std::string text;
    if (auto err = readText(item, text, at)) return err;
    list.push_back(std::move(text));
  }
  out = std::move(list);
  return {};
}

base::Error expectArray(const Json& v, Place at) {
  if (v.is_array()) return {};
  return wrongKind(at, "array", v);
}

}  // namespace plinth::json
