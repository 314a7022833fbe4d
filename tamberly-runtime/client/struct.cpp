#include "tamberly-runtime/client/struct.h"

#include <nlohmann/json.hpp>

namespace tamberly::client {

namespace {

// nlohmann's texts start with "[json.exception.<kind>.<id>] "; the bracket
// says nothing a reader of the error needs.
std::string jsonExceptionText(const nlohmann::json::exception& e) {
  std::string_view text = e.what();
  if (!text.empty() && text.front() == '[') {
    auto close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return "json: " + std::string(text);
}

}  // namespace

std::string Struct::text() const {
  auto encoded = encodeJSON(*this);
  if (encoded) return *encoded;
  return StructPath().String();
}

base::Result<std::string> encodeJSON(const Struct& record) {
  try {
    nlohmann::ordered_json out;
    if (auto err = record.writeJSON(out)) return base::fail(err);
    if (out.is_null()) out = nlohmann::ordered_json::object();
    return out.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::fail(base::Error::make<JSONError>(jsonExceptionText(e)));
  }
}

base::Error decodeJSON(Struct& record, std::string_view bytes) { return record.readJSONText(bytes); }

base::Error Struct::readJSONText(std::string_view bytes) {
  // nlohmann's parser takes a NUL byte for the end of the text and ignores
  // what follows; JSON allows none anywhere, as the one-pass reader says.
  if (auto nul = bytes.find('\0'); nul != std::string_view::npos) {
    return base::Error::make<JSONError>("json: syntax error at offset " + std::to_string(nul) + ": NUL byte");
  }
  try {
    auto value = nlohmann::ordered_json::parse(bytes.begin(), bytes.end());
    return readJSON(value);
  } catch (const nlohmann::json::exception& e) {
    return base::Error::make<JSONError>(jsonExceptionText(e));
  }
}

base::Error structError(const std::shared_ptr<Struct>& record) {
  if (!record) return {};
  auto* node = dynamic_cast<const base::ErrorNode*>(record.get());
  if (node == nullptr) return {};
  // Aliasing constructor: the error node shares the record's ownership.
  return base::Error(std::shared_ptr<const base::ErrorNode>(record, node));
}

bool isErrorKind(const Struct& record) {
  return dynamic_cast<const base::ErrorNode*>(&record) != nullptr;
}

}  // namespace tamberly::client
