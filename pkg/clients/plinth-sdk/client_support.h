// What every generated service client shares: the transport option, the
// lookups that wire resource clients to the schema, the typed operation call
// and the fatal stop of a module whose schema cannot be built.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "pkg/base/context.h"
#include "pkg/base/result.h"
#include "tamberly-runtime/client/operation.h"
#include "tamberly-runtime/client/option.h"
#include "tamberly-runtime/client/resource.h"
#include "tamberly-runtime/client/resource_finder.h"
#include "tamberly-runtime/client/transport.h"

namespace plinth {

// The base of each generated Client: the transport all its resource clients
// call through (null until an option or NewClient sets it).
class ClientBase : public tamberly::client::OptionTarget {
 public:
  std::shared_ptr<tamberly::client::Transport> transport;
};

// An option that gives a generated Client its transport, so NewClient builds
// none; other targets are left alone.
tamberly::client::OptionPtr WithTransport(std::shared_ptr<tamberly::client::Transport> transport);

// The resource of that name under `finder`; an error naming it when absent.
base::Result<const tamberly::client::Resource*> findResource(const tamberly::client::ResourceFinder& finder,
                                                             std::string_view name);
// The operation of that name on `resource`; an error naming it when absent.
base::Result<const tamberly::client::Operation*> findOperation(const tamberly::client::Resource& resource,
                                                               std::string_view name);

// The error of a call whose answer decoded into a record of another type
// than the operation's output: "unexpected output <got> of <resource>.<op>,
// want <output>".
base::Error unexpectedOutput(const tamberly::client::Operation& operation, const tamberly::client::Struct& got);

// One call: sends `input` through `transport` and gives the output record, or
// the call's error (a problem record, the runtime's Error, a transport
// failure), or unexpectedOutput when the answer is a record of another type.
template <class Output>
base::Result<Output> callOperation(tamberly::client::Transport& transport, const base::Context& ctx,
                                   const tamberly::client::Operation* operation,
                                   const tamberly::client::Struct& input) {
  auto out = transport.Execute(ctx, tamberly::client::Request{operation, &input});
  if (!out) return base::fail(out.error());
  auto* typed = dynamic_cast<Output*>(out->get());
  if (typed == nullptr) return base::fail(unexpectedOutput(*operation, **out));
  return std::move(*typed);
}

// Ends the process after logging "failed to initialize shared allow package
// <module path>": a schema that cannot be built leaves nothing to call.
[[noreturn]] void fatalModuleInit(std::string_view modulePath);

}  // namespace plinth
