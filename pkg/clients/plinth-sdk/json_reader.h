// Reader: a one-pass pull reader over JSON text, for records that decode a
// response body without building a document first. It accepts exactly
// RFC 8259 JSON with UTF-8 text (as nlohmann's parser does) and keeps the
// first error; every later call is a no-op that reports failure. Not
// thread-safe; one reader per text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/base/error.h"

namespace plinth::json {

class Reader {
 public:
  // The JSON kind of the next value, as nlohmann's type_name() spells it.
  enum class Kind { Null, Boolean, Number, String, Array, Object, Invalid };

  explicit Reader(std::string_view text) : p_(text.data()), begin_(text.data()), end_(text.data() + text.size()) {}

  // The kind of the next value (whitespace skipped); Invalid at the end of
  // the text or before a character no value starts with.
  Kind peek();
  static std::string_view kindName(Kind kind);

  // Consumes a null and gives true; gives false (consuming nothing) otherwise.
  bool readNull();
  // Each reads one value of its kind. A value of another kind fails with
  // wrongKind(where, want); malformed text fails with a syntax error.
  bool readBool(bool& out, std::string_view type, std::string_view key);
  bool readString(std::string& out, std::string_view type, std::string_view key);
  bool readInt64(std::int64_t& out, std::string_view type, std::string_view key);
  bool readInt32(std::int32_t& out, std::string_view type, std::string_view key);
  bool readUint64(std::uint64_t& out, std::string_view type, std::string_view key);
  bool readDouble(double& out, std::string_view type, std::string_view key);

  // Objects: beginObject() consumes "{" (a non-object fails naming `type`);
  // nextMember() gives each key in turn, with the reader before its value,
  // and false after the closing "}" or on failure.
  bool beginObject(std::string_view type);
  bool nextMember(std::string_view& key);
  // Arrays: beginArray() consumes "["; nextElement() is true before each
  // element and false after the closing "]" or on failure.
  bool beginArray(std::string_view type, std::string_view key);
  bool nextElement();

  // Skips one value of any kind, however deeply nested.
  void skipValue();
  // After the top-level value only whitespace may follow.
  void finish();

  // Records a failure that the caller found (a kind mismatch in a member it
  // converts, a bad time text); the first one is kept.
  void fail(base::Error err);
  bool failed() const { return static_cast<bool>(err_); }
  const base::Error& error() const { return err_; }

  // "json: cannot read <got> into <type>.<key> (want <want>)", or without
  // ".<key>" when key is empty, the same text as the document readers give.
  void wrongKind(Kind got, std::string_view type, std::string_view key, std::string_view want);

 private:
  void skipSpace();
  void syntaxError(std::string_view what);
  bool scanString(std::string& out);  // at the opening quote
  bool scanNumber(std::string_view& token, bool& integral);
  bool expectLiteral(std::string_view word);

  const char* p_;
  const char* begin_;
  const char* end_;
  base::Error err_;
  // The key of the member being read, when it needed unescaping.
  std::string keyScratch_;
  // Whether the current object or array has had an element yet, per level.
  std::string first_;
};

}  // namespace plinth::json
