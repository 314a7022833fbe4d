#include "pkg/base/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace base {
namespace {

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

std::string TransferStalled::message() const {
  return fmt::format("http: no data received for {}ms", after_.count());
}

Result<std::string> readAll(BodyReader& body, std::optional<std::size_t> limit) {
  std::string out;
  char chunk[32 * 1024];
  while (!limit || out.size() < *limit) {
    std::size_t want = sizeof chunk;
    if (limit) want = std::min(want, *limit - out.size());
    auto n = body.read(std::span<char>(chunk, want));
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
  static const std::shared_ptr<HttpClient> client = newCurlClient();
  return client;
}

}  // namespace base
