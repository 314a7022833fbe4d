/*
 * Turns generated records and errors into replies, with the content type taken from the record's
 * own struct path. errorReply passes a carried problem record to recordReply and gives anything
 * else to builtinErrorReply. recordReply falls back to builtinErrorReply too, when its record
 * can't be encoded.
 */
#include "tools/platform-sim/reply.h"

#include "tamberly-runtime/client/builtin.h"

namespace platformsim {

Reply recordReply(int status, const tamberly::client::Struct& record, bool isError) {
  Reply reply;
  auto body = tamberly::client::encodeJSON(record);
  // The caller's status is dropped for 500 here, so a record that fails to encode can't go out as
  // a success.
  if (!body) return builtinErrorReply(500, "INTERNAL", "could not encode the answer");
  reply.status = status;
  reply.body = std::move(*body);
  reply.contentType = record.StructPath().MIMENameJSONHTTP();
  if (isError) reply.contentType += "; kind=error";
  return reply;
}

Reply errorReply(const base::Error& err, int status, std::string_view code) {
  if (const auto* p = base::as<ProblemError>(err)) return recordReply(p->status(), p->record(), true);
  return builtinErrorReply(status, code, err.message());
}

Reply builtinErrorReply(int status, std::string_view code, std::string message, std::string_view resource,
                        std::string_view operation) {
  tamberly::client::Error record;
  record.Message = std::move(message);
  record.Resource = std::string(resource);
  record.Operation = std::string(operation);
  record.ErrorCode = std::string(code);
  record.HTTPStatusCode = status;
  Reply reply;
  reply.status = status;
  reply.contentType = record.StructPath().MIMENameJSONHTTP() + "; kind=error";
  auto body = tamberly::client::encodeJSON(record);
  // Should the error record itself fail to encode, a fixed JSON text is sent under the status
  // already set.
  reply.body = body ? std::move(*body) : std::string(R"({"message":"internal error","ErrorCode":"INTERNAL"})");
  return reply;
}

}  // namespace platformsim
