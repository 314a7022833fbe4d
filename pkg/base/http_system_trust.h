// The system's trusted certificates for the libcurl client, per platform
// (http_system_trust_unix.cpp, http_system_trust_windows.cpp).
#pragma once

#include <curl/curl.h>

typedef struct x509_store_st X509_STORE;

namespace base {

// Lets a transfer without an extra CA file trust the system's certificates.
void useSystemTrust(CURL* easy);
// Adds the system's certificates to a store the client builds itself.
void addSystemTrust(X509_STORE* store);

}  // namespace base
