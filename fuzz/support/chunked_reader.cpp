/*
 * Serves a string held in memory as a response body, in pieces no larger than a fixed chunk.
 */
#include "fuzz/support/chunked_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace fuzzing {
namespace {

class ChunkedReader final : public base::BodyReader {
 public:
  // A chunk of 0 becomes 1, since otherwise no read would ever advance.
  ChunkedReader(std::string bytes, std::size_t chunk)
      : bytes_(std::move(bytes)), chunk_(std::max<std::size_t>(chunk, 1)) {}

  base::Result<std::size_t> read(std::span<char> buffer) override {
    if (closed_) return 0;
    // With 10 bytes and a chunk of 4, successive large-buffer reads give 4, 4, 2, then 0.
    const std::size_t n = std::min({buffer.size(), chunk_, bytes_.size() - offset_});
    std::memcpy(buffer.data(), bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  void close() override { closed_ = true; }

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t offset_ = 0;
  std::atomic<bool> closed_ = false;
};

}  // namespace

std::unique_ptr<base::BodyReader> chunkedReader(std::string bytes, std::size_t chunk) {
  return std::make_unique<ChunkedReader>(std::move(bytes), chunk);
}

}  // namespace fuzzing
