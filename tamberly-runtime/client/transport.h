// Transport: what a service client sends its operation calls through.
#pragma once

#include <memory>

#include "pkg/base/context.h"
#include "pkg/base/result.h"
#include "tamberly-runtime/client/operation.h"
#include "tamberly-runtime/client/struct.h"

namespace tamberly::client {

// Defined in event_stream.h, which callers and implementations of Stream include.
class EventStream;

// One operation call: the schema operation and its input record. Both are
// borrowed and must stay alive for the call (Execute, or Stream until it
// returns).
struct Request {
  const client::Operation* Operation = nullptr;
  const Struct* Input = nullptr;
};

// Implementations are safe to use from several threads at once.
class Transport {
 public:
  virtual ~Transport() = default;
  // One unary call: the output record, or the call's error (a problem
  // record or the built-in Error among them, as a base::Error).
  virtual base::Result<std::shared_ptr<Struct>> Execute(const base::Context& ctx,
                                                        const Request& request) = 0;
  // A streamed call: the events, read by the caller with Next().
  virtual base::Result<std::unique_ptr<EventStream>> Stream(const base::Context& ctx,
                                                            const Request& request) = 0;
};

}  // namespace tamberly::client
