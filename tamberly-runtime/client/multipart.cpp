/*
 * Splits a multipart body into parts while it is still arriving. NextPart drives a small state
 * machine: it skips the preamble or the rest of the open part, takes the delimiter line, reads the
 * headers and hands out a PartBody, whose reads run through readPart until the next delimiter.
 * Reader and bodies share one State with a single buffer and no lock, so they must not be used at
 * the same time from different threads.
 */
#include "tamberly-runtime/client/multipart.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tamberly::client {

namespace {

constexpr std::size_t kReadChunk = 4096;
// Part headers are a few short lines; more than this is not a stream of ours.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// AtDelimiter means the part's body has ended but its delimiter is still unread in buf;
// BetweenParts means the delimiter is consumed and headers come next.
enum class Phase { Preamble, InPart, AtDelimiter, BetweenParts, Done };
// NeedMore means the buffered bytes may still grow into a delimiter, so the caller has to fill and
// check again.
enum class Match { No, Yes, NeedMore };

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Held by shared_ptr from the reader and from each PartBody, so a body stays usable after the
// reader is gone.
struct MultipartReader::State {
  std::shared_ptr<base::BodyReader> body;
  std::string dashBoundary;    // "--" + boundary
  std::string nlDashBoundary;  // "\n--" + boundary
  std::string buf;
  std::size_t pos = 0;  // buf[pos..] is unread
  bool eof = false;
  base::Error readErr;
  Phase phase = Phase::Preamble;
  bool partAtStart = false;     // nothing of the open part's body read yet
  std::size_t headerBytes = 0;  // bytes of the next part's headers consumed
  std::uint64_t serial = 0;     // which part is open

  std::string_view unread() const { return std::string_view(buf).substr(pos); }

  // Reads more of the body into buf. False at the body's end; the body's
  // error is kept and returned by every later call.
  base::Result<bool> fill() {
    if (readErr) return base::fail(readErr);
    if (eof) return false;
    // Consumed bytes are dropped only once they make up half of buf, which keeps the moving of
    // unread bytes rare. Indexes and views into buf are invalid after a fill.
    if (pos > 0 && pos >= buf.size() / 2) {
      buf.erase(0, pos);
      pos = 0;
    }
    std::size_t old = buf.size();
    buf.resize(old + kReadChunk);
    auto n = body->read(std::span<char>(buf.data() + old, kReadChunk));
    if (!n) {
      buf.resize(old);
      readErr = n.error();
      return base::fail(readErr);
    }
    buf.resize(old + *n);
    if (*n == 0) eof = true;
    return *n > 0;
  }

  // What follows "--boundary" at `at`: "--" (final), or optional blanks and
  // a line break. `end` is set past the delimiter on a match.
  Match checkSuffix(std::size_t at, bool& final, std::size_t& end) const {
    std::string_view s = std::string_view(buf).substr(at);
    // Once eof is set an unfinished suffix cannot be completed, so the answer is No; NeedMore
    // would make callers loop forever.
    if (s.empty()) return eof ? Match::No : Match::NeedMore;
    if (s.front() == '-') {
      if (s.size() < 2) return eof ? Match::No : Match::NeedMore;
      if (s[1] != '-') return Match::No;
      final = true;
      end = at + 2;
      return Match::Yes;
    }
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i == s.size()) return eof ? Match::No : Match::NeedMore;
    if (s[i] == '\n') {
      final = false;
      end = at + i + 1;
      return Match::Yes;
    }
    if (s[i] != '\r') return Match::No;
    if (i + 1 == s.size()) return eof ? Match::No : Match::NeedMore;
    if (s[i + 1] != '\n') return Match::No;
    final = false;
    end = at + i + 2;
    return Match::Yes;
  }

  // Reads part body bytes into out; 0 at the part's end.
  base::Result<std::size_t> readPart(std::span<char> out) {
    if (out.empty()) return std::size_t{0};
    for (;;) {
      std::size_t delimiterAt = std::string::npos;
      std::size_t safeEnd = pos;
      bool final = false;
      std::size_t end = 0;
      // Only the first body bytes may match without a line break in front, because the line break
      // that ended the headers is already consumed. Later on, the same text in mid-line is data.
      if (partAtStart && unread().starts_with(dashBoundary)) {
        // An empty body may follow the headers with the delimiter line alone.
        Match m = checkSuffix(pos + dashBoundary.size(), final, end);
        if (m == Match::Yes) delimiterAt = pos;
        if (m == Match::NeedMore) {
          // The false of an ended body needs no handling here: fill has set eof, so the next round
          // gets No instead of NeedMore.
          if (auto more = fill(); !more) return base::fail(more.error());
          continue;
        }
      }
      std::size_t from = pos;
      while (delimiterAt == std::string::npos) {
        std::size_t idx = buf.find(nlDashBoundary, from);
        if (idx == std::string::npos) {
          // The buffer's tail may be the start of a delimiter. For boundary AB the longest
          // unfinished one is "\r\n--A", 5 bytes, just the size of "\n--AB"; of 12 unread bytes 7
          // can be handed out.
          std::size_t keep = nlDashBoundary.size();
          safeEnd = buf.size() >= pos + keep ? buf.size() - keep : pos;
          break;
        }
        // The line break belongs to the delimiter, not to the body: in "abc\r\n--AB\r\n" idx is 4
        // and start is 3, so the body is "abc".
        std::size_t start = (idx > pos && buf[idx - 1] == '\r') ? idx - 1 : idx;
        Match m = checkSuffix(idx + nlDashBoundary.size(), final, end);
        if (m == Match::Yes) {
          delimiterAt = start;
        } else if (m == Match::NeedMore) {
          // The bytes before the possible delimiter can go out now; whether it is one is decided
          // after the next fill.
          safeEnd = start;
          break;
        } else {
          // A longer word such as "--ABC" for boundary AB is body data, so the search goes on
          // behind its line break.
          from = idx + 1;
        }
      }
      std::size_t limit = delimiterAt != std::string::npos ? delimiterAt : safeEnd;
      std::size_t n = std::min(out.size(), limit - pos);
      if (n > 0) {
        std::memcpy(out.data(), buf.data() + pos, n);
        pos += n;
        partAtStart = false;
        return n;
      }
      if (delimiterAt != std::string::npos) {
        // pos stays in front of the delimiter, which consumeDelimiter takes at the next NextPart.
        // The new serial makes the finished PartBody return 0 from now on.
        phase = Phase::AtDelimiter;
        ++serial;
        return std::size_t{0};
      }
      auto more = fill();
      if (!more) return base::fail(more.error());
      // A body that stops without a delimiter is an error, so a cut-off part is not mistaken for a
      // complete one.
      if (!*more) return base::fail(base::newError("multipart: unexpected EOF"));
    }
  }

  // Skips the preamble up to and past the first delimiter line.
  base::Error skipPreamble() {
    // This has to be remembered, since the byte before pos may have been erased by fill.
    bool lineStart = true;  // buf[pos] begins a line
    for (;;) {
      bool needMore = false;
      for (std::size_t from = pos;;) {
        std::size_t idx = buf.find(dashBoundary, from);
        if (idx == std::string::npos) break;
        bool atLine = idx == pos ? lineStart : buf[idx - 1] == '\n';
        bool final = false;
        std::size_t end = 0;
        Match m = atLine ? checkSuffix(idx + dashBoundary.size(), final, end) : Match::No;
        if (m == Match::Yes) {
          pos = end;
          phase = final ? Phase::Done : Phase::BetweenParts;
          return {};
        }
        if (m == Match::NeedMore) {
          needMore = true;
          break;
        }
        from = idx + 1;
      }
      if (!needMore) {
        // Nothing here can start a delimiter but the last, unfinished line.
        if (auto nl = unread().rfind('\n'); nl != std::string_view::npos) {
          pos += nl + 1;
          lineStart = true;
        } else if (unread().size() > kMaxHeaderBytes) {
          // An overlong line is cut down to its tail so that buf does not keep growing. The tail
          // is in mid-line, so a boundary found right at pos must not count.
          pos = buf.size() - dashBoundary.size();
          lineStart = false;
        }
      }
      auto more = fill();
      if (!more) return more.error();
      if (!*more) {
        // A body without any delimiter ends like one without parts: NextPart returns the end of
        // input.
        phase = Phase::Done;
        return {};
      }
    }
  }

  // Consumes the delimiter line that ended the previous part.
  base::Error consumeDelimiter() {
    std::string_view s = unread();
    // After an empty body the delimiter may follow the headers directly, with no line break of its
    // own; skip then stays 0.
    std::size_t skip = 0;
    if (s.starts_with("\r\n")) {
      skip = 2;
    } else if (s.starts_with("\n")) {
      skip = 1;
    }
    bool final = false;
    std::size_t end = 0;
    // readPart only stops here once the whole delimiter is buffered.
    if (checkSuffix(pos + skip + dashBoundary.size(), final, end) != Match::Yes) {
      return base::newError("multipart: malformed delimiter");
    }
    pos = end;
    phase = final ? Phase::Done : Phase::BetweenParts;
    return {};
  }

  // Stops behind the blank line, leaving pos at the first body byte. A body that ends before any
  // header byte gives the end of input; one that ends later is an unexpected EOF.
  base::Result<base::Headers> readHeaders() {
    std::vector<base::Headers::Entry> fields;
    headerBytes = 0;
    for (;;) {
      std::size_t nl = unread().find('\n');
      if (nl == std::string_view::npos) {
        // Lines already taken count as well: after 60000 bytes of them the unfinished line may
        // hold 5536.
        if (headerBytes + unread().size() > kMaxHeaderBytes) {
          return base::fail(base::newError("multipart: message too large"));
        }
        auto more = fill();
        if (!more) return base::fail(more.error());
        if (!*more) {
          if (headerBytes == 0 && unread().empty()) return base::fail(base::endOfInput());
          return base::fail(base::newError("multipart: unexpected EOF"));
        }
        continue;
      }
      std::string_view line = unread().substr(0, nl);
      // line still views buf after pos has moved; it stays valid because nothing fills the buffer
      // before its last use.
      pos += nl + 1;
      headerBytes += nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) break;
      if (line.front() == ' ' || line.front() == '\t') {
        // A folded line continues the previous field's value.
        if (fields.empty())
          return base::fail(base::newError("multipart: malformed MIME header line: {}", line));
        fields.back().second += " " + trim(line);
        continue;
      }
      auto colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) {
        return base::fail(base::newError("multipart: malformed MIME header line: {}", line));
      }
      fields.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    base::Headers headers;
    // Fields are added only now because a folded line may still have extended the last one.
    for (auto& [name, value] : fields) headers.add(std::move(name), std::move(value));
    return headers;
  }
};

namespace {

// Reads its part only while that part is the open one. After close(), or once the reader has moved
// on, it reports the end instead of returning bytes of a later part.
class PartBody final : public base::BodyReader {
 public:
  PartBody(std::shared_ptr<MultipartReader::State> state, std::uint64_t serial)
      : state_(std::move(state)), serial_(serial) {}

  base::Result<std::size_t> read(std::span<char> buffer) override {
    if (closed_ || state_->serial != serial_ || state_->phase != Phase::InPart)
      return std::size_t{0};
    return state_->readPart(buffer);
  }

  // The unread rest stays in the stream; NextPart skips it.
  void close() override { closed_ = true; }

 private:
  std::shared_ptr<MultipartReader::State> state_;
  std::uint64_t serial_;
  bool closed_ = false;
};

}  // namespace

MultipartReader::MultipartReader(std::shared_ptr<base::BodyReader> body, std::string boundary)
    : state_(std::make_shared<State>()) {
  state_->body = std::move(body);
  state_->dashBoundary = "--" + boundary;
  state_->nlDashBoundary = "\n--" + boundary;
}

MultipartReader::~MultipartReader() = default;

base::Result<MultipartPart> MultipartReader::NextPart() {
  State& s = *state_;
  // The caller may leave a part half read: the rest is drained first, which moves the phase to
  // AtDelimiter. The tests below then run in phase order, each step setting the phase the next one
  // looks at.
  if (s.phase == Phase::InPart) {
    char scratch[kReadChunk];
    for (;;) {
      auto n = s.readPart(scratch);
      if (!n) return base::fail(n.error());
      if (*n == 0) break;
    }
  }
  if (s.phase == Phase::Preamble) {
    if (auto err = s.skipPreamble()) return base::fail(err);
  }
  if (s.phase == Phase::AtDelimiter) {
    if (auto err = s.consumeDelimiter()) return base::fail(err);
  }
  if (s.phase == Phase::Done) return base::fail(base::endOfInput());
  auto headers = s.readHeaders();
  if (!headers) return base::fail(headers.error());
  s.phase = Phase::InPart;
  s.partAtStart = true;
  ++s.serial;
  return MultipartPart{std::move(*headers), std::make_shared<PartBody>(state_, s.serial)};
}

bool MultipartReader::betweenParts() const {
  const State& s = *state_;
  switch (s.phase) {
    case Phase::Preamble:
    case Phase::AtDelimiter:
      return true;
    // A consumed header line or any buffered byte means that the next part has already begun to
    // arrive.
    case Phase::BetweenParts:
      return s.headerBytes == 0 && s.unread().empty();
    default:
      return false;
  }
}

}  // namespace tamberly::client
