// ClientStream: reads the parts of a multipart response and turns each into
// an event on its queue.
#pragma once

#include <memory>
#include <string>

#include "pkg/base/context.h"
#include "pkg/base/http.h"
#include "tamberly-runtime/client/event_queue.h"
#include "tamberly-runtime/client/multipart.h"
#include "tamberly-runtime/client/struct_finder.h"

namespace tamberly::client {

class ClientStream {
 public:
  ClientStream(const std::string& boundary, StructDefinitionFinder finder,
               std::shared_ptr<base::BodyReader> body);

  // The queue the reading loop fills.
  const std::shared_ptr<EventQueue>& Events() const { return outputChan_; }

  // Closes the response body. Not to be called while stream() runs.
  void Close();

  // The reading loop, run on a task of its own. Before each part it stops
  // if ctx has ended. Heartbeats are dropped; each record becomes an output
  // event; the first error becomes the last event. It stops quietly at the
  // end of the body and when ctx ends while the loop waits for a part to
  // begin or for room on the queue. On every stop it closes the body, then
  // the queue.
  void stream(const base::Context& ctx);

 private:
  // The next part as a record; errors as described at stream().
  base::Result<std::shared_ptr<Struct>> fetchNextPart();
  // False when the loop is to stop.
  bool nextEvent(const base::Context& ctx);

  MultipartReader reader_;
  std::shared_ptr<EventQueue> outputChan_;
  StructDefinitionFinder structFinder_;
  std::shared_ptr<base::BodyReader> closer_;
};

std::shared_ptr<ClientStream> newClientStream(const std::string& boundary,
                                              StructDefinitionFinder finder,
                                              std::shared_ptr<base::BodyReader> body);

}  // namespace tamberly::client
