/*
 * Parses a media type by eating a string_view from the front: a helper strips what it has read, so
 * the next one starts at the character behind it. NewMIME returns a complete MIME or the first
 * error met. The accessors then work on the stored lower-case type and parameter names, so they
 * compare plainly; parameter values keep their letter case.
 */
#include "tamberly-runtime/client/mime.h"

#include <vector>

namespace tamberly::client {

namespace {

// The cast turns bytes from 0x80 up into large values even where char is signed, so they are
// rejected along with DEL.
bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void skipSpace(std::string_view& s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
}

// The result is empty, and s unchanged, when s does not begin with a token character; callers must
// test for that.
std::string_view consumeToken(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) ++n;
  auto token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// A quoted-string starting at s.front() == '"'; nullopt when unterminated
// or when it holds a control character.
std::optional<std::string> consumeQuoted(std::string_view& s) {
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\') {
      // The escaped character is taken as it stands, so \" adds a quote instead of ending the
      // string. A backslash at the very end leaves the string unterminated.
      if (++i == s.size()) return std::nullopt;
      c = s[i];
    }
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return std::nullopt;
    out += c;
  }
  return std::nullopt;
}

base::Error mimeError(std::string text) { return base::newError("mime: {}", text); }

}  // namespace

base::Result<MIME> NewMIME(std::string_view text) {
  std::string_view s = text;
  skipSpace(s);
  auto major = consumeToken(s);
  if (major.empty()) return base::fail(mimeError("no media type"));
  if (s.empty() || s.front() != '/')
    return base::fail(mimeError("expected slash after first token"));
  s.remove_prefix(1);
  auto minor = consumeToken(s);
  if (minor.empty()) return base::fail(mimeError("expected token after slash"));

  MIME mime;
  std::string type = asciiLower(std::string(major) + "/" + std::string(minor));
  // The cut is at the first "+json", so application/x+jsonish becomes application/x with json_
  // set.
  if (auto plus = type.find("+json"); plus != std::string::npos && plus > 0) {
    type.resize(plus);
    mime.json_ = true;
  }
  mime.type_ = std::move(type);

  for (;;) {
    skipSpace(s);
    if (s.empty()) break;
    if (s.front() != ';') return base::fail(mimeError("unexpected content after media subtype"));
    s.remove_prefix(1);
    skipSpace(s);
    if (s.empty()) break;  // a trailing ";" is tolerated
    auto name = consumeToken(s);
    skipSpace(s);
    if (name.empty() || s.empty() || s.front() != '=')
      return base::fail(mimeError("invalid media parameter"));
    s.remove_prefix(1);
    skipSpace(s);
    std::string value;
    if (!s.empty() && s.front() == '"') {
      auto quoted = consumeQuoted(s);
      if (!quoted) return base::fail(mimeError("invalid media parameter"));
      value = std::move(*quoted);
    } else {
      auto token = consumeToken(s);
      if (token.empty()) return base::fail(mimeError("invalid media parameter"));
      value = std::string(token);
    }
    // emplace refuses a name that is already there; with the name lower-cased first, "a=1; A=2"
    // counts as a duplicate.
    auto [it, inserted] = mime.params_.emplace(asciiLower(name), std::move(value));
    if (!inserted) return base::fail(mimeError("duplicate parameter name"));
  }
  return mime;
}

std::string MIME::Parameter(std::string_view name) const {
  auto it = params_.find(asciiLower(name));
  return it == params_.end() ? std::string() : it->second;
}

base::Result<std::optional<client::StreamHeader>> MIME::StreamHeader() const {
  if (type_ != "multipart/mixed") return std::nullopt;
  auto it = params_.find("boundary");
  // NewMIME accepts boundary="" as a valid quoted value, so an empty boundary has to be caught
  // here.
  if (it == params_.end() || it->second.empty())
    return base::fail(base::newError("boundary missing in multipart stream"));
  return client::StreamHeader{it->second};
}

base::Result<std::optional<client::StructPath>> MIME::StructPath() const {
  if (!type_.starts_with("application/tamberly")) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::string_view rest = type_;
  for (;;) {
    auto dot = rest.find('.');
    // At the last piece dot is npos and substr takes the whole rest, so that piece is stored
    // before the loop ends.
    pieces.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // application/tamberly.a.b.c.d.e gives six pieces: the first is the prefix, a, b and c are used,
  // d and e are ignored.
  if (pieces.size() < 4) return base::fail(base::newError("invalid struct path"));
  return NewStructPath(ParseModulePath(pieces[1], pieces[2]), ParseStructName(pieces[3]));
}

}  // namespace tamberly::client
