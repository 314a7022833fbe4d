// The preferences file: the input is decoded by decodeSaved and must survive
// encodeSaved unchanged; then it is written where the app keeps it, the
// store opens it as at start-up, and the identity it resolves is put into a
// service endpoint the way the client's region hook does. Whatever the file
// says, a request must still go to the platform's own host.
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "apps/desktop/internal/prefs/saved.h"
#include "apps/desktop/internal/prefs/store.h"
#include "fuzz/support/temp_dir.h"
#include "pkg/base/context.h"
#include "pkg/base/log.h"
#include "pkg/clients/plinth-sdk/configurator/client_options.h"
#include "pkg/clients/plinth-sdk/endpoint.h"
#include "tamberly-runtime/client/http_json_transport.h"

namespace {

void checkRoundTrip(std::string_view bytes) {
  auto saved = desktop::prefs::decodeSaved(bytes);
  if (!saved) {
    (void)saved.error().message();
    return;
  }
  // JSON text is valid UTF-8, so what was read can always be written back.
  auto text = desktop::prefs::encodeSaved(*saved);
  if (!text) std::abort();
  auto again = desktop::prefs::decodeSaved(*text);
  if (!again || !(*again == *saved)) std::abort();
}

const std::filesystem::path& preferencesFile() {
  static const std::filesystem::path file = [] {
    const auto& home = fuzzing::tempDir();
    const auto config = home / "config";
    std::filesystem::create_directories(config / "Fernhollow");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::unsetenv("FERNHOLLOW_PROFILE");
    ::unsetenv("FERNHOLLOW_REGION");
    return config / "Fernhollow" / "preferences.json";
  }();
  return file;
}

void checkEndpoint(const desktop::profileclient::Identity& identity) {
  auto endpoint = plinth::EndpointTemplate("marlet");
  if (!endpoint) std::abort();  // the build's own API domain
  auto url = base::Url::parse(*endpoint + "/Machine/List");
  if (!url) std::abort();
  tamberly::client::Submission submission;
  submission.HTTPRequest.method = "POST";
  submission.HTTPRequest.url = *url;
  auto hook = plinth::configurator::NewOnSubmissionForRegionOnly(identity.Region);
  if (base::Error err = hook(base::Context::background(), submission)) {
    (void)err.message();  // refused before sending: nothing left the machine
    return;
  }
  // What the HTTP client sends is the URL's text: read back, it must name
  // the service's own host below the API domain.
  auto sent = base::Url::parse(submission.HTTPRequest.url.toString());
  if (!sent) return;  // a URL curl would not be given
  const std::string wantSuffix = "." + plinth::APIDomain();
  const std::string host = sent->hostname();
  if (!host.starts_with("marlet.") || !host.ends_with(wantSuffix)) std::abort();
  if (host.size() - wantSuffix.size() - 7 != identity.Region.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkRoundTrip(bytes);

  fuzzing::writeFile(preferencesFile(), bytes);
  base::ScopedLogCapture quiet;  // the store logs files it cannot read
  auto store = desktop::prefs::Store::Open();
  const auto identity = store->Identity();
  if (identity.Profile.empty() || identity.Region.empty()) std::abort();
  (void)store->Resolution().toJSON().dump();
  (void)store->ProfileResolution().toJSON().dump();
  checkEndpoint(identity);
  return 0;
}
