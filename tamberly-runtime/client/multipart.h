// A reader of multipart bodies (RFC 2046) over a pull BodyReader. Parts are
// read in order; a part's body is read through the part's own reader and
// ends at the next delimiter, however the bytes were split across reads.
#pragma once

#include <memory>
#include <string>

#include "pkg/base/http.h"
#include "pkg/base/result.h"

namespace tamberly::client {

struct MultipartPart {
  base::Headers headers;
  // The part's body. It reads nothing once the next part has been asked for.
  std::shared_ptr<base::BodyReader> body;
};

// One reader is used by one thread at a time.
class MultipartReader {
 public:
  MultipartReader(std::shared_ptr<base::BodyReader> body, std::string boundary);
  ~MultipartReader();
  MultipartReader(const MultipartReader&) = delete;
  MultipartReader& operator=(const MultipartReader&) = delete;

  // The next part; the rest of the previous part is skipped first. After
  // the final delimiter, or when the body ends where a part would begin,
  // the end-of-input error ("EOF"). A body that ends inside a part gives
  // "multipart: unexpected EOF"; a read error of the body is returned
  // unchanged.
  base::Result<MultipartPart> NextPart();

  // True while no part is open and no byte of the next part has arrived:
  // the reader is waiting between parts (or before the first one).
  bool betweenParts() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tamberly::client
