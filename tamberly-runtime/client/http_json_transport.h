// HTTPJSONTransport: sends operation calls as JSON POST requests and turns
// the responses into records or errors.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pkg/base/http.h"
#include "pkg/base/log.h"
#include "tamberly-runtime/client/event_stream.h"
#include "tamberly-runtime/client/option.h"
#include "tamberly-runtime/client/transport.h"

namespace tamberly::client {

// What a submission hook sees of a request about to be sent.
struct Submission {
  std::string HTTPBody;       // the exact body bytes
  base::Request HTTPRequest;  // the request to send; a hook may change or replace it
  Request OperationRequest;   // the call
  std::shared_ptr<base::StructuredLogger> Logger;
};

// Runs before each request is sent; an error stops the call and is its error.
using OnSubmission = std::function<base::Error(const base::Context& ctx, Submission& submission)>;

// Made once per client, then only read: any number of calls may run at once.
class HTTPJSONTransport : public Transport, public OptionTarget {
 public:
  std::string EndpointURL;
  std::shared_ptr<base::HttpClient> Client;
  std::shared_ptr<base::StructuredLogger> Logger;

  // POSTs the input's JSON to EndpointURL/<resource unique name>/<operation>
  // with Content-Type <input struct path>+json (no other header), after the
  // hook ran. The response is judged by ParseHTTPClientResult: an output
  // record is the result; an error-kind record, UnknownRPCError, and every
  // failure are the error. A multipart answer fails with "unexpected
  // multipart result".
  base::Result<std::shared_ptr<Struct>> Execute(const base::Context& ctx,
                                                const Request& request) override;

  // Sends like Execute and expects a multipart answer: the events are read by
  // a task of its own. An error-kind record answer is the error; any other
  // record fails with "unexpected struct result before stream, <record text>".
  base::Result<std::unique_ptr<EventStream>> Stream(const base::Context& ctx,
                                                    const Request& request) override;

  // Adds a submission hook behind the present one: the earlier hook runs
  // first and the new one only when it succeeded.
  void chainOnSubmission(OnSubmission hook);
  bool hasOnSubmission() const { return static_cast<bool>(onSubmission_); }

 private:
  base::Result<base::Request> createRequest(const base::Context& ctx, const Request& request) const;
  // `stream`: the answer is a stream, which the whole-call limit spares.
  base::Result<base::Response> send(const base::Context& ctx, const Request& request,
                                    bool stream) const;

  OnSubmission onSubmission_;
};

// A transport for that endpoint with the options applied in order (the first
// option error is returned). Without an option setting them, Client is the
// process's default HTTP client and Logger discards everything.
base::Result<std::shared_ptr<HTTPJSONTransport>> NewHTTPJSONTransport(std::string endpointURL,
                                                                      const Options& options = {});

// An option that adds the hook to an HTTPJSONTransport (behind any hook it
// has already); other targets are left alone.
OptionPtr WithOnSubmission(OnSubmission hook);

}  // namespace tamberly::client
