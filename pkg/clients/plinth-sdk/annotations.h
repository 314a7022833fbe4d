// The two annotation kinds that mark what is signed with request signing v1.
#pragma once

#include <string>

namespace plinth {

// On an operation: its requests are signed.
struct SignedOperationV1 {};

// On a service package: the service word of the signing scope and of the
// X-Fhl-Service header ("marlet", "quillard").
struct ServiceSignatureV1 {
  std::string ServiceName;
};

}  // namespace plinth
