// Error kinds of a response the transport could not turn into a known record.
#pragma once

#include <string>

#include "pkg/base/error.h"
#include "tamberly-runtime/client/struct.h"

namespace tamberly::client {

// A response named an error record (kind=error) that the schema does not
// hold. Its text is Message, or "unknown rpc error <path>" when Message is
// empty. It is a record too (its struct path is Path), so it travels the
// same way as known error records.
class UnknownRPCError final : public Struct, public base::ErrorNode {
 public:
  client::StructPath Path;
  std::string Message;
  std::string Code;
  std::string Payload;  // the raw response body

  client::StructPath StructPath() const override { return Path; }
  // Writes "message" and "code" when not empty.
  base::Error writeJSON(nlohmann::ordered_json& out) const override;
  // Reads string members "message" and "code"; anything else, members of
  // other kinds included, is ignored. Never fails.
  base::Error readJSON(const nlohmann::ordered_json& in) override;
  std::string message() const override;
};

// A response that is neither a record nor a stream (a plain-text or HTML
// error page, application/json, ...): "unexpected server response, <content
// type>, body <first 100 bytes>".
class UnexpectedClientResultError final : public base::ErrorNode {
 public:
  UnexpectedClientResultError(std::string contentType, std::string partialBody);
  std::string message() const override { return Message; }

  std::string ContentType;
  std::string PartialBody;
  std::string Message;
};

}  // namespace tamberly::client
