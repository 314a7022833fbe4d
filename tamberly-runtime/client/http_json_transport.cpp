/*
 * Sends an operation's input as a JSON POST and turns the response into one record or a running
 * event stream. Execute() and Stream() share send(), which has createRequest() encode the input
 * and run the submission hooks, and both pass the response to ParseHTTPClientResult(). They differ
 * in what they accept: a multipart result fails Execute(), a single record fails Stream(). The
 * calling function closes the body, unless a started stream has taken it over.
 */
#include "tamberly-runtime/client/http_json_transport.h"

#include <system_error>

#include "tamberly-runtime/client/builtin.h"
#include "tamberly-runtime/client/client_result.h"
#include "tamberly-runtime/client/package.h"
#include "tamberly-runtime/client/resource.h"

namespace tamberly::client {

namespace {

// Closes the response body on every way out of a call.
struct BodyCloser {
  std::shared_ptr<base::BodyReader> body;
  ~BodyCloser() {
    if (body) body->close();
  }
};

// Looks in the built-in package as well as the operation's own, so runtime errors and heartbeats
// are recognised for any service. It follows request.Operation unchecked and so must run after
// send() has succeeded.
StructDefinitionFinder finderFor(const Request& request) {
  return NewMultiPackageStructFinder(BuiltinPackage(), *request.Operation->Resource()->Package());
}

}  // namespace

base::Result<std::shared_ptr<HTTPJSONTransport>> NewHTTPJSONTransport(std::string endpointURL,
                                                                      const Options& options) {
  auto transport = std::make_shared<HTTPJSONTransport>();
  transport->EndpointURL = std::move(endpointURL);
  if (auto err = ApplyOptions(*transport, options)) return base::fail(err);
  // Defaults come after the options, so they fill in just what the options left unset.
  if (!transport->Client) transport->Client = base::defaultHttpClient();
  if (!transport->Logger) transport->Logger = base::discardLogger();
  return transport;
}

OptionPtr WithOnSubmission(OnSubmission hook) {
  return OptionFunc([hook = std::move(hook)](OptionTarget& target) -> base::Error {
    // Options can be applied to other kinds of target; one that is not this transport is left
    // alone and no error is given.
    if (auto* transport = dynamic_cast<HTTPJSONTransport*>(&target))
      transport->chainOnSubmission(hook);
    return {};
  });
}

void HTTPJSONTransport::chainOnSubmission(OnSubmission hook) {
  if (!hook) return;
  if (!onSubmission_) {
    onSubmission_ = std::move(hook);
    return;
  }
  // Each added hook wraps the chain so far: adding A, B and C gives ((A, B), C), which runs in
  // that order. The first error ends the chain and keeps the request from being sent.
  onSubmission_ = [first = std::move(onSubmission_), second = std::move(hook)](
                      const base::Context& ctx, Submission& submission) {
    if (auto err = first(ctx, submission)) return err;
    return second(ctx, submission);
  };
}

base::Result<base::Request> HTTPJSONTransport::createRequest(const base::Context& ctx,
                                                             const Request& request) const {
  // Checked before either pointer is followed. Execute() and Stream() use request.Operation again
  // after send() and rely on this test.
  if (request.Operation == nullptr || request.Input == nullptr) {
    return base::fail(base::newError("request without operation or input"));
  }
  auto body = encodeJSON(*request.Input);
  if (!body) return base::fail(body.error());

  const client::Operation& op = *request.Operation;
  auto url =
      base::Url::parse(EndpointURL + "/" + op.Resource()->PackageUniqueName() + "/" + op.Name());
  if (!url) return base::fail(url.error());

  Submission submission;
  submission.HTTPRequest.method = "POST";
  submission.HTTPRequest.url = std::move(*url);
  // Copied here because HTTPBody takes the string by move below; hooks see the same bytes in both
  // places.
  submission.HTTPRequest.body = *body;
  submission.HTTPRequest.headers.set("Content-Type",
                                     request.Input->StructPath().MIMENameJSONHTTP());
  submission.HTTPBody = std::move(*body);
  submission.OperationRequest = request;
  submission.Logger = Logger;
  if (onSubmission_) {
    if (auto err = onSubmission_(ctx, submission)) return base::fail(err);
  }
  // What goes out is the request as the hooks left it, not the one built above.
  return std::move(submission.HTTPRequest);
}

base::Result<base::Response> HTTPJSONTransport::send(const base::Context& ctx,
                                                     const Request& request, bool stream) const {
  auto httpRequest = createRequest(ctx, request);
  if (!httpRequest) return base::fail(httpRequest.error());
  if (!Client) return base::fail(base::newError("transport without an HTTP client"));
  // Set after the hooks, which may replace the request.
  httpRequest->stream = stream;
  return Client->send(ctx, *httpRequest);
}

base::Result<std::shared_ptr<Struct>> HTTPJSONTransport::Execute(const base::Context& ctx,
                                                                 const Request& request) {
  auto response = send(ctx, request, false);
  if (!response) return base::fail(response.error());
  BodyCloser closer{std::shared_ptr<base::BodyReader>(std::move(response->body))};
  // A response without a body is read as an empty one, so the parser can dereference the pointer.
  if (!closer.body) closer.body = base::bytesReader("");

  auto result = ParseHTTPClientResult(finderFor(request), response->headers, closer.body);
  if (!result) return base::fail(result.error());
  if (result->Stream) {
    result->Stream->Close();
    return base::fail(base::newError("unexpected multipart result"));
  }
  if (auto err = structError(result->Single)) return base::fail(err);
  return std::move(result->Single);
}

base::Result<std::unique_ptr<EventStream>> HTTPJSONTransport::Stream(const base::Context& ctx,
                                                                     const Request& request) {
  // The stream reads on under a context of its own, so that dropping the
  // EventStream can cut a body read short.
  auto [streamCtx, cancel] = base::Context::withCancel(ctx);
  // Sent under streamCtx, not ctx, so that cancel() also reaches the response body; ending ctx
  // still ends both.
  auto response = send(streamCtx, request, true);
  if (!response) {
    cancel();
    return base::fail(response.error());
  }
  BodyCloser closer{std::shared_ptr<base::BodyReader>(std::move(response->body))};
  if (!closer.body) closer.body = base::bytesReader("");

  auto result = ParseHTTPClientResult(finderFor(request), response->headers, closer.body);
  // Just a stream goes on using the context, so the other outcomes end it here.
  if (!result || !result->Stream) cancel();
  if (!result) return base::fail(result.error());
  if (!result->Stream) {
    // An error record sent in place of a stream is returned as that error; another record is
    // reported by its text.
    if (auto err = structError(result->Single)) return base::fail(err);
    return base::fail(
        base::newError("unexpected struct result before stream, {}", result->Single->text()));
  }
  // Starting the thread can throw std::system_error. Until the line after it, closer still holds
  // the body, so a failed start closes it on the way out.
  try {
    auto events = std::make_unique<EventStream>(result->Stream, streamCtx, cancel);
    closer.body = nullptr;  // the stream's task closes it
    return events;
  } catch (const std::system_error& e) {
    cancel();
    return base::fail(base::newError("failed to start stream task: {}", e.what()));
  }
}

}  // namespace tamberly::client
