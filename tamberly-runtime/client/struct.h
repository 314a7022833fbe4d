// Struct: the interface every record of a service schema implements, and the
// JSON coding helpers the transport uses on records.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "pkg/base/error.h"
#include "pkg/base/result.h"
#include "tamberly-runtime/client/module_path.h"

namespace tamberly::client {

// A record of a service schema. Implementations are plain value types; a
// record is used by one thread at a time unless it is only read.
//
// A record that is also an error kind (a problem record, the built-in Error)
// derives from base::ErrorNode as well; structError() turns such a record
// into a base::Error that shares the record, so base::as<Kind>(err) gives
// the record back.
class Struct {
 public:
  virtual ~Struct() = default;

  // The record type's struct path: its module and lower-cased type name.
  virtual client::StructPath StructPath() const = 0;

  // Writes the record's JSON form into `out`, which is null on entry and is
  // to become an object. Members holding their empty value are left out
  // unless the type's rules say otherwise. An error stops the encoding.
  virtual base::Error writeJSON(nlohmann::ordered_json& out) const = 0;

  // Reads the record from one JSON value. Unknown members are ignored and
  // missing members keep their current values; null reads as nothing. A
  // value that is not an object, or a member of the wrong JSON kind, is an
  // error (preferably a JSONError).
  virtual base::Error readJSON(const nlohmann::ordered_json& in) = 0;

  // Reads the record from JSON text; the same rules as readJSON. The default
  // parses the text into a document first; generated records replace it
  // with a one-pass reader, which matters for large lists.
  virtual base::Error readJSONText(std::string_view bytes);

  // The record's default text form, used where a record is printed as a
  // value: its compact JSON form unless a type gives another.
  virtual std::string text() const;

 protected:
  Struct() = default;
  Struct(const Struct&) = default;
  Struct& operator=(const Struct&) = default;
};

// The error kind of malformed JSON and of JSON that does not fit a record.
// Its text starts with "json: ".
class JSONError : public base::ErrorNode {
 public:
  explicit JSONError(std::string message) : message_(std::move(message)) {}
  std::string message() const override { return message_; }

 private:
  std::string message_;
};

// The record's JSON text (compact, keys in the order the record wrote them).
// Errors: the record's own writeJSON error, or a JSONError (e.g. text that
// is not valid UTF-8).
base::Result<std::string> encodeJSON(const Struct& record);

// Parses `bytes` as one JSON value and reads it into the record. Errors: a
// JSONError for malformed JSON, or the record's own readJSON error.
base::Error decodeJSON(Struct& record, std::string_view bytes);

// The error a record stands for, when its type is an error kind; an empty
// base::Error otherwise. The error shares ownership of the record.
base::Error structError(const std::shared_ptr<Struct>& record);

// Whether the record's type is an error kind.
bool isErrorKind(const Struct& record);

}  // namespace tamberly::client
