// URL and query text, following Go's net/url so that URLs, signed queries
// and error texts come out the way the services' own tools write them.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "pkg/base/http.h"
#include "pkg/base/quote.h"

namespace base {
namespace {

enum class Part { Path, Host, Zone, Userinfo, QueryComponent, Fragment };

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether a byte must be %-escaped in the given part (Go's shouldEscape,
// for the parts this file escapes or checks).
bool shouldEscape(unsigned char c, Part part) {
  if (isAlnum(c)) return false;
  if (part == Part::Host || part == Part::Zone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (part) {
        case Part::Path: return c == '?';
        case Part::Userinfo: return c == '@' || c == '/' || c == '?' || c == ':';
        case Part::QueryComponent: return true;
        case Part::Fragment: return false;
        default: break;
      }
      break;
    default:
      break;
  }
  if (part == Part::Fragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

// Decodes %-escapes (and "+" in query components); the error texts are Go's.
Result<std::string> unescape(std::string_view s, Part part) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return fail(newError("invalid URL escape {}", quote(s.substr(i, 3))));
      }
      const std::string_view escape = s.substr(i, 3);
      const auto value = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      // A host may escape only non-ASCII bytes, and "%25" before an IPv6 zone.
      if (part == Part::Host && unhex(s[i + 1]) < 8 && escape != "%25") {
        return fail(newError("invalid URL escape {}", quote(escape)));
      }
      if (part == Part::Zone && escape != "%25" && value != ' ' && shouldEscape(value, Part::Host)) {
        return fail(newError("invalid URL escape {}", quote(escape)));
      }
      out.push_back(static_cast<char>(value));
      i += 3;
      continue;
    }
    if (c == '+' && part == Part::QueryComponent) {
      out.push_back(' ');
    } else {
      const auto u = static_cast<unsigned char>(c);
      if ((part == Part::Host || part == Part::Zone) && u < 0x80 && shouldEscape(u, part)) {
        return fail(newError("invalid character {} in host name", quote(s.substr(i, 1))));
      }
      out.push_back(c);
    }
    ++i;
  }
  return out;
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<void> checkHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return fail(newError("missing ']' in host"));
    const std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      return fail(newError("invalid port {} after host", quote(colonPort)));
    }
    // An IPv6 zone ("%25en0") may escape what a host name may not.
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      if (auto r = unescape(host.substr(0, zone), Part::Host); !r) return fail(r.error());
      if (auto r = unescape(host.substr(zone, close - zone), Part::Zone); !r) return fail(r.error());
      if (auto r = unescape(host.substr(close), Part::Host); !r) return fail(r.error());
      return {};
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      return fail(newError("invalid port {} after host", quote(colonPort)));
    }
  }
  if (auto r = unescape(host, Part::Host); !r) return fail(r.error());
  return {};
}

bool validUserinfo(std::string_view s) {
  static constexpr std::string_view kAllowed = "-._:~!$&'()*+,;=%@";
  return std::all_of(s.begin(), s.end(), [](char c) {
    return isAlnum(static_cast<unsigned char>(c)) || kAllowed.find(c) != std::string_view::npos;
  });
}

struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

Result<SchemeSplit> splitScheme(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return SchemeSplit{{}, text};
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail(newError("missing protocol scheme"));
      return SchemeSplit{text.substr(0, i), text.substr(i + 1)};
    }
    break;  // no valid scheme before this character
  }
  return SchemeSplit{{}, text};
}

// Parses a URL without its fragment.
Result<Url> parseWithoutFragment(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
      })) {
    return fail(newError("net/url: invalid control character in URL"));
  }
  Url url;
  if (text == "*") {
    url.path = "*";
    return url;
  }
  auto split = splitScheme(text);
  if (!split) return fail(split.error());
  url.scheme = std::string(split->scheme);
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view rest = split->rest;

  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    url.forceQuery = true;
    rest.remove_suffix(1);
  } else if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    url.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);  // a rootless path such as "mailto:x" is opaque
      return url;
    }
    // "a:b/c" without a scheme would read back as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return fail(newError("first path segment in URL cannot contain colon"));
    }
  }

  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    const std::size_t at = authority.rfind('@');
    const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (auto checked = checkHost(host); !checked) return fail(checked.error());
    if (at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      if (!validUserinfo(userinfo)) return fail(newError("net/url: invalid userinfo"));
      if (auto r = unescape(userinfo, Part::Userinfo); !r) return fail(r.error());
      url.userinfo = std::string(userinfo);
    }
    url.host = std::string(host);
  } else if (!url.scheme.empty() && !rest.empty() && rest[0] == '/') {
    url.omitHost = true;
  }

  if (auto r = unescape(rest, Part::Path); !r) return fail(r.error());
  url.path = std::string(rest);
  return url;
}

void splitHostPort(std::string_view hostPort, std::string_view& host, std::string_view& port) {
  host = hostPort;
  port = {};
  const std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  const std::size_t hash = text.find('#');
  const std::string_view withoutFragment = text.substr(0, hash);
  auto url = parseWithoutFragment(withoutFragment);
  if (!url) return fail(wrapText(url.error(), fmt::format("parse {}: {}", quote(withoutFragment), url.error().message())));
  if (hash == std::string_view::npos) return url;
  const std::string_view fragment = text.substr(hash + 1);
  if (auto r = unescape(fragment, Part::Fragment); !r) {
    return fail(wrapText(r.error(), fmt::format("parse {}: {}", quote(text), r.error().message())));
  }
  url->fragment = std::string(fragment);
  return url;
}

std::string Url::toString() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out += ':';
  }
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || !userinfo.empty()) {
      if (!(omitHost && host.empty() && userinfo.empty())) {
        if (!host.empty() || !path.empty() || !userinfo.empty()) out += "//";
        if (!userinfo.empty()) {
          out += userinfo;
          out += '@';
        }
        out += host;
      }
    }
    if (!path.empty() && path[0] != '/' && !host.empty()) out += '/';
    // A path starting "//" with nothing before it would read back as a host
    // ("//@//x" parses to the path "//x"), and a reference starting "///" has
    // no authority at all: the empty user keeps it the same path.
    if (out.empty() && path.starts_with("//")) out += "//@";
    // A relative path whose first segment has a colon would read back as a scheme.
    if (out.empty() && path.substr(0, path.find('/')).find(':') != std::string::npos) out += "./";
    out += path;
  }
  if (forceQuery || !rawQuery.empty()) {
    out += '?';
    out += rawQuery;
  }
  if (!fragment.empty()) {
    out += '#';
    out += fragment;
  }
  return out;
}

std::string Url::hostname() const {
  std::string_view name, portText;
  splitHostPort(host, name, portText);
  return std::string(name);
}

std::string Url::port() const {
  std::string_view name, portText;
  splitHostPort(host, name, portText);
  return std::string(portText);
}

std::string queryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == ' ') {
      out.push_back('+');
    } else if (shouldEscape(u, Part::QueryComponent)) {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<std::string> queryUnescape(std::string_view text) { return unescape(text, Part::QueryComponent); }

QueryValues parseQuery(std::string_view rawQuery) {
  std::map<std::string, std::vector<std::string>> byKey;
  while (!rawQuery.empty()) {
    const std::size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    // Pairs with ";" are dropped rather than split, as Go does since 1.17.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    if (!key) continue;
    auto value = queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) continue;
    byKey[std::move(*key)].push_back(std::move(*value));
  }
  return QueryValues(std::make_move_iterator(byKey.begin()), std::make_move_iterator(byKey.end()));
}

std::string encodeQuery(const QueryValues& values) {
  std::vector<const QueryValues::value_type*> sorted;
  sorted.reserve(values.size());
  for (const auto& entry : values) sorted.push_back(&entry);
  std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string out;
  for (const auto* entry : sorted) {
    const std::string key = queryEscape(entry->first);
    for (const std::string& value : entry->second) {
      if (!out.empty()) out += '&';
      out += key;
      out += '=';
      out += queryEscape(value);
    }
  }
  return out;
}

}  // namespace base
