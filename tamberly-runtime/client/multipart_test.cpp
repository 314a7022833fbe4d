/*
 * Drives MultipartReader over in-memory bodies and checks the parts it yields, the error text that
 * ends reading and the state betweenParts() reports. A table of bodies is replayed at several read
 * sizes, so a result may not depend on where a delimiter or header was split. A second reader
 * turns the end of its bytes into a read error, which shows where the parser stood when the
 * transfer broke. The loops read each part's body to its end before asking for the next part,
 * because that request ends the earlier body; one test breaks this order on purpose.
 */
#include "tamberly-runtime/client/multipart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tamberly::client {
namespace {

// Hands out a body at most `chunk` bytes per read, so that delimiters and
// headers arrive split at every possible place.
class ChunkedReader : public base::BodyReader {
 public:
  ChunkedReader(std::string bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
  base::Result<std::size_t> read(std::span<char> buffer) override {
    // The smallest of three limits wins: room in the buffer, the chunk and the bytes left. pos_
    // never passes the size, so the subtraction cannot wrap, and once everything is handed out n
    // is 0, which readers take as the end of input.
    std::size_t n = std::min({buffer.size(), chunk_, bytes_.size() - pos_});
    std::memcpy(buffer.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void close() override {}

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

// A part reduced to plain values, so that whole lists can be compared with ==.
struct Part {
  std::string contentType;
  std::string body;
  bool operator==(const Part&) const = default;
};

// Reads every part; the text of the error that ended reading, "EOF" at a
// clean end.
std::pair<std::vector<Part>, std::string> readAllParts(MultipartReader& reader) {
  std::vector<Part> parts;
  for (;;) {
    auto part = reader.NextPart();
    if (!part) return {parts, part.error().message()};
    auto body = base::readAll(*part->body);
    // A part whose body fails is not added. That is why the body cut at "half a bo" expects no
    // parts, although its headers were complete.
    if (!body) return {parts, body.error().message()};
    parts.push_back({part->headers.get("content-type").value_or(""), *body});
  }
}

TEST(MultipartTest, ReadsPartsWhateverTheReadSizes) {
  struct Case {
    std::string name;
    std::string body;
    std::vector<Part> parts;
    std::string end;
  };
  const std::string two =
      "--bnd\r\nContent-Type: a\r\n\r\n{\"x\":1}\r\n--bnd\r\nContent-Type: "
      "b\r\n\r\nline\r\n\r\nmore\r\n--bnd--\r\n";
  // A delimiter must fill its whole line, apart from trailing blanks. With boundary "bnd", the
  // lines "--bndy" and "--bnd-" stay in the body and only "--bnd--" ends it, giving
  // "x\r\n--bndy\r\n--bnd-". The line break just before a delimiter belongs to the delimiter and
  // not to the body.
  for (const Case& c : std::vector<Case>{
           {"two parts", two, {{"a", "{\"x\":1}"}, {"b", "line\r\n\r\nmore"}}, "EOF"},
           {"preamble and epilogue",
            "junk --bnd\r\nmore junk\r\n" + two + "epilogue",
            {{"a", "{\"x\":1}"}, {"b", "line\r\n\r\nmore"}},
            "EOF"},
           {"boundary-like text in a body",
            "--bnd\r\nContent-Type: a\r\n\r\nx\r\n--bndy\r\n--bnd-\r\n--bnd--",
            {{"a", "x\r\n--bndy\r\n--bnd-"}},
            "EOF"},
           {"bare line feeds",
            "--bnd\nContent-Type: a\n\nbody\n--bnd  \nContent-Type: b\n\n\n--bnd--",
            {{"a", "body"}, {"b", ""}},
            "EOF"},
           {"empty body, delimiter right after headers",
            "--bnd\r\nContent-Type: a\r\n\r\n--bnd--",
            {{"a", ""}},
            "EOF"},
           {"folded header",
            "--bnd\r\nContent-Type: a;\r\n x=1\r\n\r\nb\r\n--bnd--",
            {{"a; x=1", "b"}},
            "EOF"},
           {"body ends where a part would begin",
            "--bnd\r\nContent-Type: a\r\n\r\nb\r\n--bnd\r\n",
            {{"a", "b"}},
            "EOF"},
           {"no parts at all", "nothing here", {}, "EOF"},
           {"body ends inside a part",
            "--bnd\r\nContent-Type: a\r\n\r\nhalf a bo",
            {},
            "multipart: unexpected EOF"},
           {"body ends inside headers", "--bnd\r\nContent-Ty", {}, "multipart: unexpected EOF"},
           {"malformed header",
            "--bnd\r\nno colon\r\n\r\nb\r\n--bnd--",
            {},
            "multipart: malformed MIME header line: no colon"},
       }) {
    // A chunk of 1 splits every delimiter between all its bytes, while 4096 is longer than any
    // body here and so never splits one.
    for (std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE(c.name + ", reads of " + std::to_string(chunk));
      MultipartReader reader(std::make_shared<ChunkedReader>(c.body, chunk), "bnd");
      auto [parts, end] = readAllParts(reader);
      EXPECT_EQ(parts, c.parts);
      EXPECT_EQ(end, c.end);
    }
  }
}

TEST(MultipartTest, NextPartSkipsTheUnreadRestOfAPart) {
  MultipartReader reader(
      std::make_shared<ChunkedReader>(
          "--b\r\nContent-Type: a\r\n\r\n0123456789\r\n--b\r\nContent-Type: c\r\n\r\nz\r\n--b--",
          3),
      "b");
  auto first = reader.NextPart();
  ASSERT_TRUE(first);
  char two[2];
  // Takes two of the ten body bytes, so NextPart has to skip "23456789" to reach the second part.
  ASSERT_EQ(first->body->read(two).value(), 2u);
  auto second = reader.NextPart();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->headers.get("Content-Type"), "c");
  EXPECT_EQ(first->body->read(two).value(), 0u)
      << "an earlier part reads nothing once the next was asked for";
  EXPECT_EQ(base::readAll(*second->body).value(), "z");
}

// Fails every read after the given bytes, as a transfer cut by its context does.
class FailingAfter : public base::BodyReader {
 public:
  explicit FailingAfter(std::string bytes) : inner_(std::move(bytes), 4096) {}
  base::Result<std::size_t> read(std::span<char> buffer) override {
    auto n = inner_.read(buffer);
    // The inner reader's 0 would mean a normal end of input; replacing it makes the parser see a
    // failure exactly after the given bytes.
    if (n && *n == 0) return base::fail(base::newError("read cut"));
    return n;
  }
  void close() override {}

 private:
  ChunkedReader inner_;
};

TEST(MultipartTest, TellsWhetherAReadFailedBetweenParts) {
  struct Case {
    std::string name;
    std::string body;
    std::size_t partsBeforeFailure;
    bool betweenParts;
  };
  // The cases differ in where the bytes stop. After the line "--b" the reader still waits for a
  // part, but "Content-Ty" has already begun one, so betweenParts() turns false before the headers
  // are complete.
  for (const Case& c : std::vector<Case>{
           {"before the first part", "", 0, true},
           {"after a delimiter line", "--b\r\nContent-Type: a\r\n\r\nx\r\n--b\r\n", 1, true},
           {"inside the next part's headers",
            "--b\r\nContent-Type: a\r\n\r\nx\r\n--b\r\nContent-Ty", 1, false},
           {"inside a part's body",
            "--b\r\nContent-Type: a\r\n\r\nx\r\n--b\r\nContent-Type: a\r\n\r\n{\"hal", 1, false},
       }) {
    SCOPED_TRACE(c.name);
    MultipartReader reader(std::make_shared<FailingAfter>(c.body), "b");
    std::size_t parts = 0;
    base::Error err;
    // The failure can surface from NextPart or from reading a body, so both paths store it in err.
    // A part counts only when its body was read to the end.
    for (;;) {
      auto part = reader.NextPart();
      if (!part) {
        err = part.error();
        break;
      }
      auto body = base::readAll(*part->body);
      if (!body) {
        err = body.error();
        break;
      }
      ++parts;
    }
    EXPECT_EQ(err.message(), "read cut");
    EXPECT_EQ(parts, c.partsBeforeFailure);
    EXPECT_EQ(reader.betweenParts(), c.betweenParts);
  }
}

}  // namespace
}  // namespace tamberly::client
