/*
 * Reads JSON text in one forward pass, with a cursor, a first-error slot and a stack of container
 * states as the shared state. A caller peeks or reads a value, and the cursor moves past it;
 * opening an object or array pushes a state, and the matching next call pops it at the closing
 * bracket. After a next call returns true, the caller must consume exactly one value, by reading,
 * opening or skipping it, before the next call. Call finish last, since the value readers do not
 * look at what follows them.
 */
#include "pkg/clients/plinth-sdk/json_reader.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "tamberly-runtime/client/struct.h"

namespace plinth::json {

namespace {

// Container states kept per nesting level.
constexpr char kObjectFirst = 'O', kObjectLater = 'o', kArrayFirst = 'A', kArrayLater = 'a';

bool isObjectState(char c) { return c == kObjectFirst || c == kObjectLater; }

// Writes the shortest form for the code point. U+00E9 takes the two-byte branch: 0xC0 | 3 gives C3
// and 0x80 | 0x29 gives A9. The caller has already refused lone surrogates, and a joined pair
// cannot exceed U+10FFFF.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at p (lead byte >= 0x80), 0 if invalid.
std::size_t utf8Sequence(const unsigned char* p, const unsigned char* end) {
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text is
  // invalid and nothing past the end is touched.
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return p + i < end && p[i] >= lo && p[i] <= hi;
  };
  unsigned char c = p[0];
  // C0 and C1 are left out because they could only start overlong forms of ASCII. The raised lower
  // bounds after E0 and F0 refuse overlong forms in the same way.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  // A second byte above 9F would encode a surrogate, U+D800 to U+DFFF, which UTF-8 does not allow.
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  // Stopping the second byte at 8F caps the range at U+10FFFF.
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// These words go into the error messages, which the tests compare with those of the document
// readers, so a changed spelling breaks that match.
std::string_view Reader::kindName(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Boolean: return "boolean";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
    default: return "invalid";
  }
}

void Reader::skipSpace() {
  while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
}

// Judges by the first byte alone: tru still counts as a Boolean, and the read that follows reports
// it. For any kind but Invalid the cursor is left on that byte, so callers may dereference it
// without a bounds check.
Reader::Kind Reader::peek() {
  if (failed()) return Kind::Invalid;
  skipSpace();
  if (p_ == end_) return Kind::Invalid;
  switch (*p_) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't':
    case 'f': return Kind::Boolean;
    case 'n': return Kind::Null;
    default: return (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) ? Kind::Number : Kind::Invalid;
  }
}

void Reader::fail(base::Error err) {
  if (!err_) err_ = std::move(err);
}

// Reports the cursor's byte offset, counted from zero, so callers leave the cursor at the
// offending byte where they can before calling.
void Reader::syntaxError(std::string_view what) {
  if (p_ == end_) {
    fail(base::Error::make<tamberly::client::JSONError>(fmt::format("json: unexpected end of input: {}", what)));
  } else {
    fail(base::Error::make<tamberly::client::JSONError>(
        fmt::format("json: syntax error at offset {}: {}", p_ - begin_, what)));
  }
}

void Reader::wrongKind(Kind got, std::string_view type, std::string_view key, std::string_view want) {
  // Invalid means that no value starts here, which is a syntax problem and not a mismatch. It also
  // comes back after an earlier failure, and then fail keeps the older error.
  if (got == Kind::Invalid) {
    syntaxError("expected a value");
    return;
  }
  if (key.empty()) {
    fail(base::Error::make<tamberly::client::JSONError>(
        fmt::format("json: cannot read {} into {} (want {})", kindName(got), type, want)));
  } else {
    fail(base::Error::make<tamberly::client::JSONError>(
        fmt::format("json: cannot read {} into {}.{} (want {})", kindName(got), type, key, want)));
  }
}

// Does not look at the byte after the word. In truex the word is consumed and the x is refused by
// the next structural step or by finish.
bool Reader::expectLiteral(std::string_view word) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
    syntaxError("invalid literal");
    return false;
  }
  p_ += word.size();
  return true;
}

bool Reader::readNull() {
  if (peek() != Kind::Null) return false;
  return expectLiteral("null");
}

bool Reader::readBool(bool& out, std::string_view type, std::string_view key) {
  Kind k = peek();
  if (k != Kind::Boolean) {
    wrongKind(k, type, key, "boolean");
    return false;
  }
  bool value = *p_ == 't';
  if (!expectLiteral(value ? "true" : "false")) return false;
  // The output is written after the whole word has matched, so a failed read leaves the caller's
  // value alone.
  out = value;
  return true;
}

// Scans the string at the opening quote into `out` (replacing it), checking
// escapes and UTF-8 as it goes.
bool Reader::scanString(std::string& out) {
  ++p_;  // opening quote
  out.clear();
  // Plain bytes are copied in runs, not one by one: run marks where the pending stretch begins,
  // and it is flushed at an escape or at the closing quote.
  const char* run = p_;  // start of bytes not yet copied
  for (;;) {
    if (p_ == end_) {
      syntaxError("unterminated string");
      return false;
    }
    // The cast matters where char is signed: bytes from 0x80 up would be negative and be taken for
    // control characters.
    auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      out.append(run, p_);
      ++p_;
      return true;
    }
    if (c < 0x20) {
      syntaxError("control character in string");
      return false;
    }
    if (c < 0x80 && c != '\\') {
      ++p_;
      continue;
    }
    if (c >= 0x80) {
      std::size_t n = utf8Sequence(reinterpret_cast<const unsigned char*>(p_), reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) {
        syntaxError("invalid UTF-8 in string");
        return false;
      }
      // A valid sequence stays in the current run and is copied with it unchanged.
      p_ += n;
      continue;
    }
    // An escape.
    out.append(run, p_);
    ++p_;
    if (p_ == end_) {
      syntaxError("unterminated string");
      return false;
    }
    char e = *p_++;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Moves the cursor past the four digits only when all of them are valid, so an error is
        // reported at the first digit's position.
        auto hex4 = [&](std::uint32_t& v) {
          if (end_ - p_ < 4) return false;
          v = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hexValue(p_[i]);
            if (h < 0) return false;
            v = (v << 4) | static_cast<std::uint32_t>(h);
          }
          p_ += 4;
          return true;
        };
        std::uint32_t cp = 0;
        if (!hex4(cp)) {
          syntaxError("invalid \\u escape");
          return false;
        }
        // A low half is legal only straight after a high one, where the branch below consumes it.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          syntaxError("lone low surrogate");
          return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low = 0;
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
            syntaxError("high surrogate without its low half");
            return false;
          }
          p_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) {
            syntaxError("high surrogate without its low half");
            return false;
          }
          // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, cp);
        break;
      }
      default:
        // Steps back so that the error offset names the unknown escape letter and not the byte
        // after it.
        --p_;
        syntaxError("invalid escape");
        return false;
    }
    // The next run starts after the escape; without this the raw escape text would be copied too.
    run = p_;
  }
}

bool Reader::readString(std::string& out, std::string_view type, std::string_view key) {
  Kind k = peek();
  if (k != Kind::String) {
    wrongKind(k, type, key, "string");
    return false;
  }
  return scanString(out);
}

// Checks the JSON number grammar itself, because from_chars is looser and would take forms such as
// 01. The integral flag follows the spelling, not the value, so 1.0 and 1e3 count as not integral.
bool Reader::scanNumber(std::string_view& token, bool& integral) {
  const char* start = p_;
  integral = true;
  if (p_ != end_ && *p_ == '-') ++p_;
  auto digits = [&] {
    const char* from = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != from;
  };
  // Nothing may follow a leading zero but a fraction or exponent. For 01 the token is 0, and the 1
  // is left for the next step to refuse.
  if (p_ != end_ && *p_ == '0') {
    ++p_;
  } else if (!digits()) {
    syntaxError("invalid number");
    return false;
  }
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    integral = false;
    if (!digits()) {
      syntaxError("invalid number");
      return false;
    }
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    integral = false;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!digits()) {
      syntaxError("invalid number");
      return false;
    }
  }
  token = std::string_view(start, static_cast<std::size_t>(p_ - start));
  return true;
}

bool Reader::readInt64(std::int64_t& out, std::string_view type, std::string_view key) {
  Kind k = peek();
  if (k != Kind::Number) {
    wrongKind(k, type, key, "integer");
    return false;
  }
  std::string_view token;
  bool integral = false;
  if (!scanNumber(token, integral)) return false;
  if (integral) {
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec == std::errc() && ptr == token.data() + token.size()) {
      out = value;
      return true;
    }
    // The second parse just picks the wording. 9223372036854775808 fits uint64 and gives "integer
    // in range"; 18446744073709551616 fits neither and gives "integer", as does a number below the
    // int64 minimum, since an unsigned parse takes no minus sign.
    std::uint64_t big = 0;
    auto [uptr, uec] = std::from_chars(token.data(), token.data() + token.size(), big);
    // Beyond int64 but within uint64: an unsigned number out of range, as
    // the document reader calls it; anything larger reads as a float there.
    if (uec == std::errc() && uptr == token.data() + token.size()) {
      wrongKind(k, type, key, "integer in range");
      return false;
    }
  }
  wrongKind(k, type, key, "integer");
  return false;
}

bool Reader::readInt32(std::int32_t& out, std::string_view type, std::string_view key) {
  std::int64_t value = 0;
  if (!readInt64(value, type, key)) return false;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    // The kind is passed as a constant because the number has been consumed, and peek would now
    // describe what comes after it.
    wrongKind(Kind::Number, type, key, "integer in range");
    return false;
  }
  out = static_cast<std::int32_t>(value);
  return true;
}

bool Reader::readUint64(std::uint64_t& out, std::string_view type, std::string_view key) {
  Kind k = peek();
  if (k != Kind::Number) {
    wrongKind(k, type, key, "unsigned integer");
    return false;
  }
  std::string_view token;
  bool integral = false;
  if (!scanNumber(token, integral)) return false;
  // The sign is tested on the text, so -0 is refused as well.
  if (integral && token.front() != '-') {
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec == std::errc() && ptr == token.data() + token.size()) {
      out = value;
      return true;
    }
  }
  wrongKind(k, type, key, "unsigned integer");
  return false;
}

bool Reader::readDouble(double& out, std::string_view type, std::string_view key) {
  Kind k = peek();
  if (k != Kind::Number) {
    wrongKind(k, type, key, "number");
    return false;
  }
  std::string_view token;
  bool integral = false;
  if (!scanNumber(token, integral)) return false;
  double value = 0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // The grammar has been checked, so what fails here is a magnitude that a double cannot hold,
  // such as 1e400.
  if (ec != std::errc() || ptr != token.data() + token.size()) {
    syntaxError("number out of range");
    return false;
  }
  out = value;
  return true;
}

bool Reader::beginObject(std::string_view type) {
  Kind k = peek();
  if (k != Kind::Object) {
    wrongKind(k, type, {}, "object");
    return false;
  }
  ++p_;
  // nextMember pops this state at the closing brace, so the caller must keep calling it until it
  // returns false; stopping early leaves later calls at the wrong level.
  first_.push_back(kObjectFirst);
  return true;
}

bool Reader::nextMember(std::string_view& key) {
  if (failed() || first_.empty()) return false;
  skipSpace();
  // A closing brace may come straight after the opening one, but not after a comma: in {"a":1,}
  // the comma is consumed and the brace then fails as a missing member name.
  if (first_.back() == kObjectFirst) {
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      first_.pop_back();
      return false;
    }
    first_.back() = kObjectLater;
  } else {
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      first_.pop_back();
      return false;
    }
    if (p_ == end_ || *p_ != ',') {
      syntaxError("expected ',' or '}' in object");
      return false;
    }
    ++p_;
    skipSpace();
  }
  if (p_ == end_ || *p_ != '"') {
    syntaxError("expected a member name");
    return false;
  }
  // Most keys hold no escapes: give a view of the text itself.
  const char* start = p_ + 1;
  // The quick scan leaves the cursor alone, so at an escape, a non-ASCII byte or a bad byte
  // scanString can start over from the opening quote.
  const char* q = start;
  while (q != end_ && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20 &&
         static_cast<unsigned char>(*q) < 0x80) {
    ++q;
  }
  if (q != end_ && *q == '"') {
    key = std::string_view(start, static_cast<std::size_t>(q - start));
    p_ = q + 1;
  } else {
    if (!scanString(keyScratch_)) return false;
    // This view lasts until another key needs the buffer, even one nested in the member's value or
    // met while skipping it. The view in the other branch lasts as long as the text. Copy a key
    // that must outlive its member.
    key = keyScratch_;
  }
  skipSpace();
  if (p_ == end_ || *p_ != ':') {
    syntaxError("expected ':' after a member name");
    return false;
  }
  ++p_;
  return true;
}

bool Reader::beginArray(std::string_view type, std::string_view key) {
  Kind k = peek();
  if (k != Kind::Array) {
    wrongKind(k, type, key, "array");
    return false;
  }
  ++p_;
  first_.push_back(kArrayFirst);
  return true;
}

// True means that an element is due, not that one is present. In [1,] the call after the comma
// returns true, and reading the element then fails at the bracket.
bool Reader::nextElement() {
  if (failed() || first_.empty()) return false;
  skipSpace();
  if (first_.back() == kArrayFirst) {
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      first_.pop_back();
      return false;
    }
    first_.back() = kArrayLater;
    return true;
  }
  if (p_ != end_ && *p_ == ']') {
    ++p_;
    first_.pop_back();
    return false;
  }
  if (p_ == end_ || *p_ != ',') {
    syntaxError("expected ',' or ']' in array");
    return false;
  }
  ++p_;
  return true;
}

// Iterative, so a deeply nested unknown member cannot exhaust the stack.
void Reader::skipValue() {
  // The depth on entry marks where to stop, so a skip inside open containers leaves those open for
  // the caller.
  const std::size_t base = first_.size();
  std::string scratch;
  for (;;) {
    switch (peek()) {
      case Kind::Object:
        ++p_;
        first_.push_back(kObjectFirst);
        break;
      case Kind::Array:
        ++p_;
        first_.push_back(kArrayFirst);
        break;
      case Kind::String:
        scanString(scratch);
        break;
      case Kind::Number: {
        std::string_view token;
        bool integral = false;
        scanNumber(token, integral);
        break;
      }
      case Kind::Boolean:
        expectLiteral(*p_ == 't' ? "true" : "false");
        break;
      case Kind::Null:
        expectLiteral("null");
        break;
      case Kind::Invalid:
        // Invalid also comes back when an earlier step has failed, and that error is already
        // recorded.
        if (!failed()) syntaxError("expected a value");
        return;
    }
    // Move to the next value still to skip, closing finished containers.
    for (;;) {
      if (failed() || first_.size() <= base) return;
      std::string_view key;
      // A false without a failure means that a container was closed, so the loop asks its parent
      // next. For [[1],2] the inner array closes after 1, the outer one then yields 2, and its own
      // close brings the depth back to the start.
      bool more = isObjectState(first_.back()) ? nextMember(key) : nextElement();
      if (failed()) return;
      if (more) break;
    }
  }
}

void Reader::finish() {
  if (failed()) return;
  skipSpace();
  if (p_ != end_) syntaxError("unexpected text after the value");
}

}  // namespace plinth::json
