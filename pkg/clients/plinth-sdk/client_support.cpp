/*
 * Gives service clients their shared helpers: an option that sets the transport, schema lookups
 * that turn a missing name into an error, the error for an answer of the wrong type, and the exit
 * for a package that can't initialize. Except for that exit, failures go back to the caller as
 * values.
 */
#include "pkg/clients/plinth-sdk/client_support.h"

#include <cstdio>
#include <cstdlib>

#include "pkg/base/log.h"

namespace plinth {

namespace tc = tamberly::client;

tc::OptionPtr WithTransport(std::shared_ptr<tc::Transport> transport) {
  return tc::OptionFunc([transport = std::move(transport)](tc::OptionTarget& target) -> base::Error {
    // Copies the pointer instead of moving it, so the option can be applied more than once.
    // Targets that are not a ClientBase are left alone.
    if (auto* client = dynamic_cast<ClientBase*>(&target)) client->transport = transport;
    return {};
  });
}

base::Result<const tc::Resource*> findResource(const tc::ResourceFinder& finder, std::string_view name) {
  const tc::Resource* res = finder.FindResource(name);
  if (res == nullptr) return base::fail(base::newError("resource {} not found in the schema", name));
  return res;
}

base::Result<const tc::Operation*> findOperation(const tc::Resource& resource, std::string_view name) {
  const tc::Operation* op = resource.FindOperation(name);
  if (op == nullptr) {
    return base::fail(base::newError("operation {} not found on resource {}", name, resource.PackageUniqueName()));
  }
  return op;
}

base::Error unexpectedOutput(const tc::Operation& operation, const tc::Struct& got) {
  return base::newError("unexpected output {} of {}.{}, want {}", got.StructPath().String(),
                        operation.Resource()->PackageUniqueName(), operation.Name(),
                        operation.Output().Path().String());
}

void fatalModuleInit(std::string_view modulePath) {
  base::logf("failed to initialize shared allow package {}", modulePath);
  // _Exit need not flush stdio buffers, so the message has to be pushed out first.
  std::fflush(stderr);
  // Like a fatal log: stop at once, without running other threads' or static teardown.
  std::_Exit(1);
}

}  // namespace plinth
