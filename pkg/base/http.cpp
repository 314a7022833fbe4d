/*
 * Implements the parts of the HTTP client that need no curl handle: header fields, limit texts,
 * whole-body reading and the shared client's set-up. On first use defaultHttpClient() takes its
 * limits from callLimitsFromEnvironment(), which splits the setting into items and has
 * parseLimit() convert their values, and passes them to newCurlClient(). formatLimit() goes the
 * other way, wording a limit for the timeout errors. MemoryReader lets bytes already in memory be
 * read through the same interface as a network body.
 */
#include "pkg/base/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

#include "pkg/base/env.h"
#include "pkg/base/log.h"
#include "pkg/base/quote.h"

namespace base {
namespace {

// Folds ASCII letters only, whatever the locale. The sizes are compared first because std::equal
// reads as many characters from `b` as `a` has.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

class MemoryReader : public BodyReader {
 public:
  explicit MemoryReader(std::string bytes) : bytes_(std::move(bytes)) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    std::lock_guard lock(mutex_);
    // offset_ never passes the size, so the subtraction can't wrap. At the end n is 0, which tells
    // the reader that the body is over.
    const std::size_t n = std::min(buffer.size(), bytes_.size() - offset_);
    std::memcpy(buffer.data(), bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }

  void close() override {
    std::lock_guard lock(mutex_);
    offset_ = bytes_.size();
  }

 private:
  std::mutex mutex_;  // close() may come from another thread
  const std::string bytes_;
  std::size_t offset_ = 0;
};

}  // namespace

void Headers::set(std::string name, std::string value) {
  // The first field of that name keeps its place; later ones go.
  auto first = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == name; });
  if (first == entries_.end()) {
    entries_.emplace_back(std::move(name), std::move(value));
    return;
  }
  first->second = std::move(value);
  const auto keep = static_cast<std::size_t>(first - entries_.begin());
  std::size_t index = 0;
  // `index` counts the fields visited and is captured by reference, so copies of the predicate
  // share it. With fields A, B, A and keep = 0, only the A at index 2 goes. `name` is still intact
  // here, as it is moved from only on the path that appends.
  std::erase_if(entries_, [&](const Entry& e) { return index++ > keep && e.first == name; });
}

void Headers::add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return e.first == name; });
}

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const Entry& e : entries_) {
    if (equalsIgnoringCase(e.first, name)) return e.second;
  }
  return std::nullopt;
}

std::vector<std::string> Headers::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const Entry& e : entries_) {
    if (equalsIgnoringCase(e.first, name)) out.push_back(e.second);
  }
  return out;
}

std::string Response::statusText() const {
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

// Picks the shortest exact form: 2000 gives "2 s", 1500 gives "1.5 s", while 1250 and 300 stay in
// milliseconds because one decimal of a second can't express the first and the second is below a
// second.
std::string formatLimit(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
  if (ms > 1000 && ms % 100 == 0) return fmt::format("{}.{} s", ms / 1000, (ms % 1000) / 100);
  return fmt::format("{} ms", ms);
}

std::string TransferStalled::message() const { return "no response within " + formatLimit(after_); }

std::string ConnectTimedOut::message() const { return "no connection within " + formatLimit(after_); }

CallTimedOut::CallTimedOut(std::chrono::milliseconds after)
    : after_(after), cause_(Error::make<DeadlineExceeded>()) {}

std::string CallTimedOut::message() const { return "call took longer than " + formatLimit(after_); }

namespace {

// "300ms" or "2s": a positive whole number of milliseconds or seconds.
std::optional<std::chrono::milliseconds> parseLimit(std::string_view text) {
  std::int64_t scale = 0;
  // Tested before "s", since "300ms" ends with "s" as well.
  if (text.ends_with("ms")) {
    scale = 1;
    text.remove_suffix(2);
  } else if (text.ends_with("s")) {
    scale = 1000;
    text.remove_suffix(1);
  } else {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so the end check rejects "1.5s". The cap
  // is 24 hours in either unit; dividing it by the scale (86,400 for seconds) bounds `value`
  // before the multiplication below, which therefore can't overflow.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value <= 0 ||
      value > 24 * 3600 * 1000 / scale) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(value * scale);
}

}  // namespace

Result<CallLimits> callLimitsFromEnvironment() {
  CallLimits limits;
  const std::string text = env::get("FERNHOLLOW_TEST_CALL_LIMITS");
  if (text.empty()) return limits;
  std::string_view rest = text;
  // Takes one item per round and ends after the one with no comma behind it. A trailing comma
  // leaves an empty last item, which is rejected; when a name is repeated, the later value wins.
  for (bool more = true; more;) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    more = comma != std::string_view::npos;
    if (more) rest.remove_prefix(comma + 1);
    const std::size_t equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    std::chrono::milliseconds* field = name == "connect" ? &limits.connect
                                       : name == "stall" ? &limits.stall
                                       : name == "total" ? &limits.total
                                                         : nullptr;
    const auto value = equals == std::string_view::npos ? std::nullopt : parseLimit(item.substr(equals + 1));
    if (field == nullptr || !value) {
      return fail(newError("FERNHOLLOW_TEST_CALL_LIMITS: bad item {} (want connect=, stall= or total= with ms or s)",
                           quote(item)));
    }
    *field = *value;
  }
  return limits;
}

Result<std::string> readAll(BodyReader& body, std::optional<std::size_t> limit) {
  std::string out;
  char chunk[32 * 1024];
  // With a limit of 40,000 the first read asks for 32,768 bytes and, if that is filled, the next
  // for 7,232. A limit of 0 returns an empty text without reading. Reaching the limit is not
  // reported, so a cut body looks like a complete one of that length.
  while (!limit || out.size() < *limit) {
    std::size_t want = sizeof chunk;
    if (limit) want = std::min(want, *limit - out.size());
    auto n = body.read(std::span<char>(chunk, want));
    // The bytes gathered so far are dropped with the error.
    if (!n) return fail(n.error());
    if (*n == 0) break;
    out.append(chunk, *n);
  }
  return out;
}

std::unique_ptr<BodyReader> bytesReader(std::string bytes) {
  return std::make_unique<MemoryReader>(std::move(bytes));
}

std::shared_ptr<HttpClient> defaultHttpClient() {
  // Initialised once, even when several threads call at the same time; later changes to the
  // environment have no effect on this client.
  static const std::shared_ptr<HttpClient> client = [] {
    auto limits = callLimitsFromEnvironment();
    if (!limits) {
      // A test-only setting: a typo must not leave calls unbounded.
      logf("{}; using the shipped limits", limits.error().message());
      limits = CallLimits{};
    }
    return newCurlClient(HttpClientOptions{
        .stallTimeout = limits->stall, .timeout = limits->total, .connectTimeout = limits->connect});
  }();
  return client;
}

}  // namespace base
