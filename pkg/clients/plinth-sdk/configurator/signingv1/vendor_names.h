// The names one vendor code ("fhl") gives the signing scheme: header names,
// the algorithm word, the scope terminator and the first key's prefix.
#pragma once

#include <string>
#include <string_view>

namespace plinth::signingv1 {

// "Content-Type" form of a header name: the first letter and each letter
// after a hyphen upper case, the other letters lower case.
std::string canonicalHeaderKey(std::string_view name);

struct VendorNames {
  // Built from a vendor code; the code's letter case does not matter.
  explicit VendorNames(std::string_view vendorCode);

  std::string date;           // X-Fhl-Date
  std::string service;        // X-Fhl-Service
  std::string resource;       // X-Fhl-Resource
  std::string operation;      // X-Fhl-Operation
  std::string region;         // X-Fhl-Region
  std::string contentSha256;  // X-Fhl-Content-Sha256
  std::string algorithm;      // FHL1-HMAC-SHA256
  std::string requestCode;    // fhl1_request
  std::string keyPrefix;      // fhl1 (the first HMAC key is this + the secret)
};

}  // namespace plinth::signingv1
