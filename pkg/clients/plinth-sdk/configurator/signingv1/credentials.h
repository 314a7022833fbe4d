// An access key pair. The secret never leaves the signer except as HMAC
// keys; nothing here prints it.
#pragma once

#include <string>

namespace plinth::signingv1 {

struct Credentials {
  std::string KeyID;   // access key identifier
  std::string Secret;  // secret access key

  // True when either part is empty.
  bool IsEmpty() const { return KeyID.empty() || Secret.empty(); }
};

}  // namespace plinth::signingv1
