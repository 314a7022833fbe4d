// A small HTTP client over libcurl. Requests carry an ordered header list that
// keeps names exactly as set; response bodies are pull readers, so large or
// endless bodies never sit whole in memory. TLS verification is always on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/result.h"

namespace base {

// An ordered list of header fields. Names are stored exactly as given: set()
// and add() never change their letter case. Lookups by get()/values() ignore
// letter case (as HTTP does); exact-name access is by entries().
class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  // Replaces every field stored under exactly this name by one field.
  void set(std::string name, std::string value);
  // Appends a field, keeping earlier ones of the same name.
  void add(std::string name, std::string value);
  // Removes every field stored under exactly this name.
  void remove(std::string_view name);
  // The first value of a field whose name matches ignoring case, if any.
  std::optional<std::string> get(std::string_view name) const;
  // Every value of fields whose name matches ignoring case, in order.
  std::vector<std::string> values(std::string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

// A parsed URL, with Go's net/url rules. `path`, `userinfo` and `fragment`
// are kept in their escaped form and `rawQuery` without the "?", so a URL
// prints back as parsed (the scheme is lower-cased).
struct Url {
  std::string scheme{};
  std::string opaque{};  // set for URLs such as "mailto:x" that have no "//"
  std::string host{};    // host[:port], as written
  std::string path{};
  std::string rawQuery{};
  std::string fragment{};
  std::string userinfo{};     // "user:password" before "@", as written; rarely set
  bool forceQuery = false;  // the text ended in a "?" with nothing after it
  bool omitHost = false;    // "scheme:/path": no "//" was written

  // Parses an absolute URL or a reference such as "/path?q" the way Go's
  // url.Parse does; fails with "parse "<text>": <reason>" on malformed input
  // (bad %-escape, invalid port or host character, control character, ...).
  static Result<Url> parse(std::string_view text);
  std::string toString() const;
  // The host name without the port (and without the brackets of an IPv6 address).
  std::string hostname() const;
  // The port after the host, or empty.
  std::string port() const;
};

// One query in key order: key to its values, as form decoding gives them.
using QueryValues = std::vector<std::pair<std::string, std::vector<std::string>>>;
// Parses "a=1&b=x+y" (form decoding: "+" is a space); keys sorted ascending.
QueryValues parseQuery(std::string_view rawQuery);
// Form-encodes with keys sorted ascending, "key=value" pairs joined by "&".
std::string encodeQuery(const QueryValues& values);
// Form escaping of one key or value: letters, digits and "-_.~" stay, a space
// becomes "+", every other byte "%XX".
std::string queryEscape(std::string_view text);
// Undoes queryEscape ("+" is a space); fails on a malformed "%" escape.
Result<std::string> queryUnescape(std::string_view text);

struct Request {
  std::string method = "GET";
  Url url{};
  Headers headers{};
  std::string body{};
  // The response is a stream of records that lives until its body ends, an
  // error, or the context's end: the whole-call limit does not apply to it;
  // the connect and no-progress limits do.
  bool stream = false;
};

// The body of a response, read in order from one thread at a time.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads up to buffer.size() bytes. 0 means the body has ended. An error is
  // returned when the transfer fails or its context ends mid-body.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
  // Stops the transfer and releases it; further reads give 0. May be called
  // from another thread while a read waits for data; that read returns 0.
  virtual void close() = 0;
};

// Reads a whole body, or at most `limit` bytes of it when a limit is given.
Result<std::string> readAll(BodyReader& body, std::optional<std::size_t> limit = std::nullopt);

// A BodyReader over bytes already in memory.
std::unique_ptr<BodyReader> bytesReader(std::string bytes);

struct Response {
  int status = 0;
  std::string reason{};  // the status line's reason phrase, as sent ("Not Found")
  Headers headers{};
  // Declared length of the body, when the server sent one.
  std::optional<std::int64_t> contentLength{};
  std::unique_ptr<BodyReader> body{};

  // "404 Not Found": the status code and the reason phrase.
  std::string statusText() const;
};

// The client's interface: the seam tests and hooks use. Implementations are
// safe to call from several threads at once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and returns once the response headers arrived. The
  // context bounds the whole exchange, body reads included: when it ends the
  // transfer is aborted at once and the call or read fails with ctx.err().
  // Errors of send() name the request the way Go's client does,
  // `Post "https://host/path": <cause>`, and keep the cause's kind
  // (is<Canceled>, is<DeadlineExceeded>, is<TransferStalled>).
  virtual Result<Response> send(const Context& ctx, const Request& request) = 0;
  // Drops every pooled idle connection (and the TLS state tied to it), so the
  // next call connects afresh: after a resume or a network change the old
  // ones are likely dead. Calls in flight are not touched. Any thread.
  virtual void closeIdleConnections() {}
};

struct HttpClientOptions {
  // A PEM file of extra trusted CA certificates, added to the system's trust.
  // It is read by every https send and parsed again only when its text
  // changed (a missing or empty file, or one that is not a regular file,
  // fails the https sends made while it is so).
  // Unset: taken from FERNHOLLOW_CA_BUNDLE when that is set and not empty;
  // an empty text means no extra file.
  std::optional<std::string> extraCaFile{};
  // Abort a transfer when nothing arrives for this long: no header line and
  // no body byte (0: no stall limit). Time the caller spends between body
  // reads does not count.
  std::chrono::milliseconds stallTimeout{0};
  // A limit on each whole exchange, body included (0: only the context
  // limits it); when it passes, the call or read fails with CallTimedOut
  // (which wraps DeadlineExceeded). Streams (Request::stream) have none.
  std::chrono::milliseconds timeout{0};
  // A limit on setting up the connection, TLS included (0: curl's default).
  std::chrono::milliseconds connectTimeout{0};
};

// The limits every service call gets from defaultHttpClient(); a stream
// gets no whole-call limit.
struct CallLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds stall{30'000};
  std::chrono::milliseconds total{60'000};
};

// The shipped limits, or those of the test-only environment setting
// FERNHOLLOW_TEST_CALL_LIMITS ("connect=300ms,stall=1s,total=2s", any
// subset, units ms or s); a malformed setting fails with its reason.
Result<CallLimits> callLimitsFromEnvironment();

// The error of a transfer aborted by HttpClientOptions::stallTimeout:
// "no response within 30 s".
class TransferStalled : public ErrorNode {
 public:
  explicit TransferStalled(std::chrono::milliseconds after) : after_(after) {}
  std::string message() const override;

 private:
  std::chrono::milliseconds after_;
};

// The error of a connection not set up within HttpClientOptions::connectTimeout:
// "no connection within 10 s".
class ConnectTimedOut : public ErrorNode {
 public:
  explicit ConnectTimedOut(std::chrono::milliseconds after) : after_(after) {}
  std::string message() const override;

 private:
  std::chrono::milliseconds after_;
};

// The error of an exchange that outlived HttpClientOptions::timeout:
// "call took longer than 60 s". Its cause is DeadlineExceeded, so callers
// that test for a deadline see one.
class CallTimedOut : public ErrorNode {
 public:
  explicit CallTimedOut(std::chrono::milliseconds after);
  std::string message() const override;
  Error cause() const override { return cause_; }

 private:
  std::chrono::milliseconds after_;
  Error cause_;
};

// "30 s", "1.5 s", "300 ms": how limits read in error texts.
std::string formatLimit(std::chrono::milliseconds limit);

// The libcurl client. It speaks HTTP/1.1 (header names go out as set), never
// follows redirects, adds no headers beyond Host and Content-Length, and
// honours the usual proxy environment variables. Connections are kept alive
// per host and reused (TLS sessions resumed); an idle one closes after 90 s.
// A request is never sent twice: when a reused connection closes after any of
// the request went out, the call fails instead of going out again on a new one.
// One thread per client drives every transfer; it stops with the client.
std::shared_ptr<HttpClient> newCurlClient(HttpClientOptions options = {});
// The process's shared default client (made on first use) with the call
// limits of callLimitsFromEnvironment() and TCP keep-alive.
std::shared_ptr<HttpClient> defaultHttpClient();

}  // namespace base
