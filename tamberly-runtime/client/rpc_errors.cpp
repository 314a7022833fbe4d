/*
 * Converts between JSON and an error record unknown to the schema, and words the errors for
 * unusable responses.
 */
#include "tamberly-runtime/client/rpc_errors.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace tamberly::client {

base::Error UnknownRPCError::writeJSON(nlohmann::ordered_json& out) const {
  out = nlohmann::ordered_json::object();
  if (!Message.empty()) out["message"] = Message;
  if (!Code.empty()) out["code"] = Code;
  return {};
}

base::Error UnknownRPCError::readJSON(const nlohmann::ordered_json& in) {
  if (!in.is_object()) return {};
  // A member that is absent or not a string leaves its field alone, so {"message":5,"code":"x"}
  // sets only Code.
  auto take = [&](const char* key, std::string& out) {
    auto it = in.find(key);
    if (it != in.end() && it->is_string()) out = it->get<std::string>();
  };
  take("message", Message);
  take("code", Code);
  return {};
}

std::string UnknownRPCError::message() const {
  if (!Message.empty()) return Message;
  return "unknown rpc error " + Path.String();
}

// Message is formatted from the members, since the parameters are already moved from; this needs
// ContentType and PartialBody declared before Message.
UnexpectedClientResultError::UnexpectedClientResultError(std::string contentType,
                                                         std::string partialBody)
    : ContentType(std::move(contentType)),
      PartialBody(std::move(partialBody)),
      Message(fmt::format("unexpected server response, {}, body {}", ContentType, PartialBody)) {}

}  // namespace tamberly::client
