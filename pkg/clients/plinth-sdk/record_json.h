// The JSON rules of generated records, in one place: which values are left
// out on writing, how each member kind is read, and the errors a value of
// the wrong kind gives. For the .cpp files of generated modules (it pulls in
// nlohmann/json.hpp).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/error.h"
#include "pkg/base/time.h"
#include "pkg/clients/plinth-sdk/box.h"
#include "pkg/clients/plinth-sdk/text_enum.h"
#include "tamberly-runtime/client/struct.h"

namespace plinth::json {

using Json = nlohmann::ordered_json;

// Where a member sits, for error texts ("json: cannot read string into
// Machine.online (want boolean)").
struct Place {
  std::string_view type;
  std::string_view key;
};

// --- writing: every writer leaves out the member's empty value, except
// writeTime, which always writes.

inline void writeText(Json& out, std::string_view key, const std::string& v) {
  if (!v.empty()) out.emplace(key, v);
}
template <class T>
void writeNumber(Json& out, std::string_view key, T v) {
  if (v != T{}) out.emplace(key, v);
}
inline void writeFlag(Json& out, std::string_view key, bool v) {
  if (v) out.emplace(key, true);
}
inline void writeTime(Json& out, std::string_view key, const base::Time& v) { out.emplace(key, v.toRFC3339()); }
template <class T>
void writeOptional(Json& out, std::string_view key, const std::optional<T>& v) {
  if (!v) return;
  if constexpr (std::is_same_v<T, base::Time>) {
    out.emplace(key, v->toRFC3339());
  } else {
    out.emplace(key, *v);
  }
}
// An enumeration member is left out when empty or equal to its default.
template <class Tag>
void writeEnum(Json& out, std::string_view key, const TextEnum<Tag>& v, std::string_view defaultValue = {}) {
  if (!v.empty() && v.String() != defaultValue) out.emplace(key, v.String());
}
template <class Tag>
void writeEnumList(Json& out, std::string_view key, const std::vector<TextEnum<Tag>>& v) {
  if (v.empty()) return;
  Json list = Json::array();
  for (const auto& e : v) list.push_back(e.String());
  out.emplace(key, std::move(list));
}
inline void writeTextList(Json& out, std::string_view key, const std::vector<std::string>& v) {
  if (!v.empty()) out.emplace(key, v);
}
// A nested record: its own writer, an empty object when it writes nothing.
base::Error writeRecord(Json& out, std::string_view key, const tamberly::client::Struct* v);
template <class T>
base::Error writeRecordList(Json& out, std::string_view key, const std::vector<Box<T>>& v) {
  if (v.empty()) return {};
  Json list = Json::array();
  for (const auto& e : v) {
    Json item;
    if (e) {
      if (auto err = e->writeJSON(item)) return err;
      if (item.is_null()) item = Json::object();
    }
    list.push_back(std::move(item));
  }
  out.emplace(key, std::move(list));
  return {};
}

// --- reading: null reads as nothing (the member keeps its value); a value of
// the wrong kind is a tamberly::client::JSONError.

base::Error readText(const Json& v, std::string& out, Place at);
base::Error readFlag(const Json& v, bool& out, Place at);
base::Error readInt32(const Json& v, std::int32_t& out, Place at);
base::Error readInt64(const Json& v, std::int64_t& out, Place at);
base::Error readUint64(const Json& v, std::uint64_t& out, Place at);
base::Error readFloat64(const Json& v, double& out, Place at);
base::Error readTime(const Json& v, base::Time& out, Place at);
base::Error readTextList(const Json& v, std::vector<std::string>& out, Place at);

// Reads an optional member through the plain reader of its value kind.
template <class T, class Reader>
base::Error readOptional(const Json& v, std::optional<T>& out, Place at, Reader read) {
  if (v.is_null()) return {};
  T value{};
  if (auto err = read(v, value, at)) return err;
  out = std::move(value);
  return {};
}

template <class Tag>
base::Error readEnum(const Json& v, TextEnum<Tag>& out, Place at) {
  std::string text;
  if (auto err = readText(v, text, at)) return err;
  if (!v.is_null()) out = TextEnum<Tag>(std::move(text));
  return {};
}
template <class Tag>
base::Error readEnumList(const Json& v, std::vector<TextEnum<Tag>>& out, Place at) {
  std::vector<std::string> texts;
  if (auto err = readTextList(v, texts, at)) return err;
  if (v.is_null()) return {};
  out.clear();
  out.reserve(texts.size());
  for (auto& t : texts) out.emplace_back(std::move(t));
  return {};
}

// A nested record: `make` gives a new record with its defaults; a null
// value leaves the member absent.
template <class T, class Make>
base::Error readRecord(const Json& v, Box<T>& out, Make make) {
  if (v.is_null()) return {};
  T record = make();
  if (auto err = record.readJSON(v)) return err;
  out = Box<T>(std::move(record));
  return {};
}

base::Error expectArray(const Json& v, Place at);

// A list of records; a null element stays a null entry.
template <class T, class Make>
base::Error readRecordList(const Json& v, std::vector<Box<T>>& out, Place at, Make make) {
  if (v.is_null()) return {};
  if (auto err = expectArray(v, at)) return err;
  std::vector<Box<T>> list;
  list.reserve(v.size());
  for (const auto& item : v) {
    Box<T> entry;
    if (auto err = readRecord(item, entry, make)) return err;
    list.push_back(std::move(entry));
  }
  out = std::move(list);
  return {};
}

}  // namespace plinth::json
