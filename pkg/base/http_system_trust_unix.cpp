#include <openssl/err.h>
#include <openssl/x509.h>

#include <string>

#include "pkg/base/http_system_trust.h"

namespace base {
namespace {

// Where libcurl looks for the system's certificates by default.
struct SystemTrust {
  std::string file;
  std::string directory;
};

const SystemTrust& systemTrust() {
  static const SystemTrust trust = [] {
    SystemTrust found;
    if (CURL* easy = curl_easy_init()) {
      char* text = nullptr;
      if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &text) == CURLE_OK && text != nullptr) found.file = text;
      text = nullptr;
      if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &text) == CURLE_OK && text != nullptr) found.directory = text;
      curl_easy_cleanup(easy);
    }
    return found;
  }();
  return trust;
}

}  // namespace

// libcurl's own default (the system bundle) already is the system's trust.
void useSystemTrust(CURL*) {}

void addSystemTrust(X509_STORE* store) {
  const SystemTrust& system = systemTrust();
  // A system without its own bundle still trusts the extra file.
  if (!system.file.empty()) X509_STORE_load_file(store, system.file.c_str());
  if (!system.directory.empty()) X509_STORE_load_path(store, system.directory.c_str());
  ERR_clear_error();
}

}  // namespace base
