#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/base/http.h"

namespace base {
namespace {

struct UrlCase {
  std::string_view text;
  Url want;
  std::string_view printed;  // empty: prints back as `text`
};

TEST(UrlTest, ParsesAndPrintsLikeGo) {
  const UrlCase cases[] = {
      {"http://www.example.com", {.scheme = "http", .host = "www.example.com"}, {}},
      {"https://api.example.com:8443/api/Machine/List?x=1&y=2#frag",
       {.scheme = "https", .host = "api.example.com:8443", .path = "/api/Machine/List", .rawQuery = "x=1&y=2",
        .fragment = "frag"},
       {}},
      {"https://machines.<region>.example.com/api",
       {.scheme = "https", .host = "machines.<region>.example.com", .path = "/api"},
       {}},
      {"http://www.example.com/file%20one%26two",
       {.scheme = "http", .host = "www.example.com", .path = "/file%20one%26two"},
       {}},
      {"http://www.example.com/?", {.scheme = "http", .host = "www.example.com", .path = "/", .forceQuery = true}, {}},
      {"http://x/a?b?c", {.scheme = "http", .host = "x", .path = "/a", .rawQuery = "b?c"}, {}},
      {"http://x/a?b#c?d#e", {.scheme = "http", .host = "x", .path = "/a", .rawQuery = "b", .fragment = "c?d#e"}, {}},
      {"mailto:user@example.com", {.scheme = "mailto", .opaque = "user@example.com"}, {}},
      {"HTTP://Example.COM/", {.scheme = "http", .host = "Example.COM", .path = "/"}, "http://Example.COM/"},
      {"http://user:p%40ss@host.example/p",
       {.scheme = "http", .host = "host.example", .path = "/p", .userinfo = "user:p%40ss"},
       {}},
      {"http://[fe80::1%25en0]:8080/", {.scheme = "http", .host = "[fe80::1%25en0]:8080", .path = "/"}, {}},
      {"/api/Machine/List?x", {.path = "/api/Machine/List", .rawQuery = "x"}, {}},
      {"//host/path", {.host = "host", .path = "/path"}, {}},
      {"http:/path", {.scheme = "http", .path = "/path", .omitHost = true}, {}},
      {"http:///path", {.scheme = "http", .path = "/path"}, {}},
      // Printed as "//evil.example/x" the path would read back as a host.
      {"//@//evil.example/x", {.path = "//evil.example/x"}, {}},
      {"a/b:c", {.path = "a/b:c"}, {}},
      {"./this:that", {.path = "./this:that"}, {}},
      {"*", {.path = "*"}, {}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error().message();
    EXPECT_EQ(url->scheme, c.want.scheme) << c.text;
    EXPECT_EQ(url->opaque, c.want.opaque) << c.text;
    EXPECT_EQ(url->host, c.want.host) << c.text;
    EXPECT_EQ(url->path, c.want.path) << c.text;
    EXPECT_EQ(url->rawQuery, c.want.rawQuery) << c.text;
    EXPECT_EQ(url->fragment, c.want.fragment) << c.text;
    EXPECT_EQ(url->userinfo, c.want.userinfo) << c.text;
    EXPECT_EQ(url->forceQuery, c.want.forceQuery) << c.text;
    EXPECT_EQ(url->omitHost, c.want.omitHost) << c.text;
    EXPECT_EQ(url->toString(), c.printed.empty() ? c.text : c.printed) << c.text;
  }
}

TEST(UrlTest, RejectsMalformedTextWithGoErrors) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"://x", R"(parse "://x": missing protocol scheme)"},
      {"1http://x", R"(parse "1http://x": first path segment in URL cannot contain colon)"},
      {"http://x y/", R"(parse "http://x y/": invalid character " " in host name)"},
      {"http://x:port/", R"(parse "http://x:port/": invalid port ":port" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://%41.com/", R"(parse "http://%41.com/": invalid URL escape "%41")"},
      {"http://us er@host/", R"(parse "http://us er@host/": net/url: invalid userinfo)"},
      {"http://x/%zz", R"(parse "http://x/%zz": invalid URL escape "%zz")"},
      {"http://x/%2", R"(parse "http://x/%2": invalid URL escape "%2")"},
      {"http://x/%zz#f", R"(parse "http://x/%zz": invalid URL escape "%zz")"},
      {"http://x/a#%zz", R"(parse "http://x/a#%zz": invalid URL escape "%zz")"},
      {"http://x/\n", R"(parse "http://x/\n": net/url: invalid control character in URL)"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_FALSE(url) << c.text;
    EXPECT_EQ(url.error().message(), c.error);
  }
}

TEST(UrlTest, HostnameAndPort) {
  const struct {
    std::string_view text;
    std::string_view hostname;
    std::string_view port;
  } cases[] = {
      {"https://api.example.com:8443/x", "api.example.com", "8443"},
      {"https://api.example.com/x", "api.example.com", ""},
      {"http://example.com:/", "example.com", ""},
      {"http://[::1]:80/x", "::1", "80"},
      {"http://[::1]/x", "::1", ""},
      {"http://user@host:1/", "host", "1"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->hostname(), c.hostname) << c.text;
    EXPECT_EQ(url->port(), c.port) << c.text;
  }
}

using Values = QueryValues;

TEST(QueryTest, ParseQueryDecodesAndSortsKeys) {
  const struct {
    std::string_view raw;
    Values want;
  } cases[] = {
      {"", {}},
      {"a=1&b=x+y&a=2", {{"a", {"1", "2"}}, {"b", {"x y"}}}},
      {"b=2&a=1", {{"a", {"1"}}, {"b", {"2"}}}},
      {"x=%41%2B%20&y", {{"x", {"A+ "}}, {"y", {""}}}},
      {"&&a=1&", {{"a", {"1"}}}},
      {"a=1;b=2&c=3", {{"c", {"3"}}}},  // pairs with ";" are dropped
      {"bad=%zz&ok=1&%zz=x", {{"ok", {"1"}}}},
      {"=v&k==v", {{"", {"v"}}, {"k", {"=v"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseQuery(c.raw), c.want) << c.raw;
}

TEST(QueryTest, EncodeQuerySortsKeysAndFormEscapes) {
  const struct {
    Values values;
    std::string_view want;
  } cases[] = {
      {{}, ""},
      {{{"b", {"2"}}, {"a", {"1", "x y"}}}, "a=1&a=x+y&b=2"},
      {{{"k&=", {"v/?\xc3\xa9"}}}, "k%26%3D=v%2F%3F%C3%A9"},
      {{{"safe", {"AZaz09-_.~"}}}, "safe=AZaz09-_.~"},
      {{{"none", {}}, {"a", {""}}}, "a="},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeQuery(c.values), c.want);
}

TEST(QueryTest, EscapeAndUnescapeAreInverse) {
  EXPECT_EQ(queryEscape("a b+c%"), "a+b%2Bc%25");
  EXPECT_EQ(queryUnescape("a+b%2Bc%25").value(), "a b+c%");
  auto bad = queryUnescape("50%");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), R"(invalid URL escape "%")");
  const std::string all = [] {
    std::string bytes;
    for (int c = 0; c < 256; ++c) bytes.push_back(static_cast<char>(c));
    return bytes;
  }();
  EXPECT_EQ(queryUnescape(queryEscape(all)).value(), all);
}

}  // namespace
}  // namespace base
