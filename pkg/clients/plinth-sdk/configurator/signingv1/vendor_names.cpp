/*
 * Turns a vendor code into the header names, algorithm word and key texts of the signing scheme.
 * The constructor lowers the code first, so "FHL" and "fhl" give equal names, and then builds each
 * string from that one form.
 */
#include "pkg/clients/plinth-sdk/configurator/signingv1/vendor_names.h"

namespace plinth::signingv1 {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string canonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upperNext = true;
  for (char& c : out) {
    if (upperNext && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upperNext && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    // The flag is set anew after each character, so a digit after a hyphen uses it up: "x-1ab"
    // becomes "X-1ab".
    upperNext = c == '-';
  }
  return out;
}

VendorNames::VendorNames(std::string_view vendorCode) {
  std::string code = lower(vendorCode);
  auto header = [&](std::string_view suffix) { return canonicalHeaderKey("x-" + code + "-" + std::string(suffix)); };
  date = header("date");
  service = header("service");
  resource = header("resource");
  operation = header("operation");
  region = header("region");
  contentSha256 = header("content-sha256");
  algorithm = upper(code) + "1-HMAC-SHA256";
  requestCode = code + "1_request";
  keyPrefix = code + "1";
}

}  // namespace plinth::signingv1
