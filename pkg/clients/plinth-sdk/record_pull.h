// The one-pass readers of generated records' members, over a Reader: the
// same rules as the document readers in record_json.h (null reads as
// nothing, lists and nested records are replaced whole, a null list element
// stays null) and the same error texts. For the .cpp files of generated
// modules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/base/time.h"
#include "pkg/clients/plinth-sdk/box.h"
#include "pkg/clients/plinth-sdk/json_reader.h"
#include "pkg/clients/plinth-sdk/record_json.h"
#include "pkg/clients/plinth-sdk/text_enum.h"

namespace plinth::json {

inline void pull(Reader& r, std::string& out, Place at) {
  if (!r.readNull()) r.readString(out, at.type, at.key);
}
inline void pull(Reader& r, bool& out, Place at) {
  if (!r.readNull()) r.readBool(out, at.type, at.key);
}
inline void pull(Reader& r, std::int32_t& out, Place at) {
  if (!r.readNull()) r.readInt32(out, at.type, at.key);
}
inline void pull(Reader& r, std::int64_t& out, Place at) {
  if (!r.readNull()) r.readInt64(out, at.type, at.key);
}
inline void pull(Reader& r, std::uint64_t& out, Place at) {
  if (!r.readNull()) r.readUint64(out, at.type, at.key);
}
inline void pull(Reader& r, double& out, Place at) {
  if (!r.readNull()) r.readDouble(out, at.type, at.key);
}
void pull(Reader& r, base::Time& out, Place at);
void pull(Reader& r, std::vector<std::string>& out, Place at);

template <class Tag>
void pull(Reader& r, TextEnum<Tag>& out, Place at) {
  if (r.readNull()) return;
  std::string text;
  if (r.readString(text, at.type, at.key)) out = TextEnum<Tag>(std::move(text));
}

template <class T>
void pull(Reader& r, std::optional<T>& out, Place at) {
  if (r.readNull()) return;
  T value{};
  pull(r, value, at);
  if (!r.failed()) out = std::move(value);
}

template <class Tag>
void pull(Reader& r, std::vector<TextEnum<Tag>>& out, Place at) {
  std::vector<std::string> texts;
  if (r.readNull()) return;
  pull(r, texts, at);
  if (r.failed()) return;
  out.clear();
  out.reserve(texts.size());
  for (auto& t : texts) out.emplace_back(std::move(t));
}

// A nested record: `make` gives a new record with its defaults.
template <class T, class Make>
void pullRecord(Reader& r, Box<T>& out, Make make) {
  if (r.readNull()) return;
  T record = make();
  record.readJSONFrom(r);
  if (!r.failed()) out = Box<T>(std::move(record));
}

template <class T, class Make>
void pullRecordList(Reader& r, std::vector<Box<T>>& out, Place at, Make make) {
  if (r.readNull() || !r.beginArray(at.type, at.key)) return;
  std::vector<Box<T>> list;
  while (r.nextElement()) {
    Box<T> entry;
    pullRecord(r, entry, make);
    list.push_back(std::move(entry));
  }
  if (!r.failed()) out = std::move(list);
}

}  // namespace plinth::json
