// What the services answer: a status, a media type and a body, encoded from
// the generated records so the JSON is exactly the wire form; and the error
// that carries a problem record with its HTTP status through the model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/base/error.h"
#include "tamberly-runtime/client/struct.h"

namespace platformsim {

// How an answer leaves: at once, or slowed or held by an injected fault.
enum class Delivery {
  AtOnce,
  Hold,     // no answer; the connection is held until the faults are cleared, then dropped
  Trickle,  // the body one byte every trickleMs
  Endless,  // status and media type, then a body that never ends
};

struct Reply {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool dropConnection = false;  // close the connection without an answer
  Delivery delivery = Delivery::AtOnce;
  int trickleMs = 0;
  std::uint64_t faultClearing = 0;  // Fault::clearing of the fault that holds the answer
};

// A problem record on its way to the client, with the status it goes with.
class ProblemError : public base::ErrorNode {
 public:
  ProblemError(int status, std::shared_ptr<tamberly::client::Struct> record, std::string text)
      : status_(status), record_(std::move(record)), text_(std::move(text)) {}
  std::string message() const override { return text_; }
  int status() const { return status_; }
  const tamberly::client::Struct& record() const { return *record_; }

 private:
  int status_;
  std::shared_ptr<tamberly::client::Struct> record_;
  std::string text_;
};

// An operation's output record, as the service dispatchers return it.
template <class T>
std::shared_ptr<tamberly::client::Struct> out(T record) {
  return std::make_shared<T>(std::move(record));
}

// problem<marlet::MachineNotFoundProblem>(404, "no machine m-1"): any
// generated problem type with a Message member.
template <class P>
base::Error problem(int status, std::string message) {
  auto record = std::make_shared<P>();
  record->Message = message;
  return base::Error::make<ProblemError>(status, std::move(record), std::move(message));
}

// The record as JSON with its media type; problem and error records carry
// the parameter "kind=error", so a client that does not know the type still
// reads it as an error.
Reply recordReply(int status, const tamberly::client::Struct& record, bool isError = false);

// The answer for an error: its problem record when it carries one, else the
// built-in `err` record with the given code and the error's text.
Reply errorReply(const base::Error& err, int status = 500, std::string_view code = "INTERNAL");

// The built-in `err` record.
Reply builtinErrorReply(int status, std::string_view code, std::string message, std::string_view resource = {},
                        std::string_view operation = {});

}  // namespace platformsim
