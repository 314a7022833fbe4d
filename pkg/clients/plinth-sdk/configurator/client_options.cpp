/*
 * Turns a client's options into the submission hooks that finish each request. The options write
 * into a Config, which DefaultClientOptions then completes from the environment and files, checks,
 * and reduces to one or two hooks holding their own copies of the values. When a request is
 * submitted, a hook checks the region again, fills the host placeholder and, for the credentials
 * hook, signs last, so that the signer sees the final host.
 */
#include "pkg/clients/plinth-sdk/configurator/client_options.h"

#include <algorithm>

#include "pkg/base/quote.h"
#include "pkg/base/time.h"
#include "pkg/clients/plinth-sdk/configurator/config.h"
#include "pkg/clients/plinth-sdk/configurator/signingv1/signer.h"
#include "tamberly-runtime/client/package.h"
#include "tamberly-runtime/client/resource.h"

namespace plinth::configurator {

namespace tc = tamberly::client;

namespace {

// Matched exactly, case included. A region name cannot contain angle brackets, so a filled host
// never gains a new placeholder.
constexpr std::string_view kPlaceholder = "<region>";
constexpr std::string_view kVendorCode = "fhl";

// The search resumes behind the inserted text, so a replacement containing `from` is not replaced
// again. For "<region>.a.<region>" and "eu-west-1" the first match is at 0, the search goes on at
// 9 and finds the second at 12. `from` must not be empty: an empty text matches at every position
// and the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// The region becomes a label of the service's host name. The options refuse
// a bad one with its source named; the hooks check again where it is used,
// so no hook built some other way can move a request to another host.
base::Error checkRegionLabel(std::string_view region) {
  // An empty region fails as well, which keeps a hook from producing a host with an empty label.
  if (IsRegionName(region)) return {};
  return base::newError("region {} cannot be used in a host name", base::quote(region));
}

}  // namespace

tc::OptionPtr WithRegion(std::string region, std::string source) {
  return tc::OptionFunc(
      [region = std::move(region), source = std::move(source)](tc::OptionTarget& target) -> base::Error {
        if (auto* config = dynamic_cast<Config*>(&target)) {
          // Region and its source are set together so that a refusal names the right carrier.
          // After an empty region the source is stale only until LoadDefaults finds a region and
          // overwrites both.
          config->Region = region;
          config->RegionSource = source;
        }
        return {};
      });
}

tc::OptionPtr WithProfile(std::string profile) {
  return tc::OptionFunc([profile = std::move(profile)](tc::OptionTarget& target) -> base::Error {
    if (auto* config = dynamic_cast<Config*>(&target)) config->Profile = profile;
    return {};
  });
}

void ReplaceRegionInRequest(std::string_view region, base::Request& request) {
  // base::Url keeps host[:port] in `host`; the placeholder never occurs in a port.
  replaceAll(request.url.host, kPlaceholder, region);
  // Matching fields are copied first and written back after the loop, because setting a header
  // while walking the entries could disturb the iteration.
  std::vector<std::pair<std::string, std::string>> hostFields;
  for (const auto& [name, value] : request.headers.entries()) {
    // The length test also protects the comparison below, which reads as many characters of "host"
    // as the name has.
    if (value.empty() || name.size() != 4) continue;
    // Setting bit 0x20 lowers an ASCII capital, 'H' (0x48) to 'h' (0x68), so "Host" and "HOST"
    // both match.
    if (std::equal(name.begin(), name.end(), "host", [](char a, char b) { return (a | 0x20) == b; })) {
      hostFields.emplace_back(name, value);
    }
  }
  for (auto& [name, value] : hostFields) {
    replaceAll(value, kPlaceholder, region);
    request.headers.set(name, value);
  }
}

const SignedOperationV1* FindSignedOperationV1Annotation(const std::vector<tc::Annotation>& annotations) {
  return tc::findAnnotation<SignedOperationV1>(annotations);
}

const ServiceSignatureV1* FindSignedServiceSignatureAnnotation(const std::vector<tc::Annotation>& annotations) {
  return tc::findAnnotation<ServiceSignatureV1>(annotations);
}

tc::OnSubmission NewOnSubmissionForRegionOnly(std::string region) {
  // The region is captured by value because the Config it came from is gone once
  // DefaultClientOptions returns.
  return [region = std::move(region)](const base::Context&, tc::Submission& submission) -> base::Error {
    if (auto err = checkRegionLabel(region)) return err;
    ReplaceRegionInRequest(region, submission.HTTPRequest);
    return {};
  };
}

tc::OnSubmission NewOnSubmissionForCredentials(std::string region, signingv1::Credentials credentials) {
  return [region = std::move(region), credentials = std::move(credentials)](
             const base::Context&, tc::Submission& submission) -> base::Error {
    if (auto err = checkRegionLabel(region)) return err;
    // This has to precede signing: changing the host afterwards would alter a request that already
    // carries its signature.
    ReplaceRegionInRequest(region, submission.HTTPRequest);
    const tc::Operation* operation = submission.OperationRequest.Operation;
    // Not an error: the request goes out with its region filled but unsigned. The operation's
    // annotation decides whether to sign, the package's supplies the service name, and both are
    // needed.
    if (operation == nullptr || FindSignedOperationV1Annotation(operation->Annotations()) == nullptr) return {};
    const tc::Package* package = operation->Resource()->Package();
    const ServiceSignatureV1* service =
        package == nullptr ? nullptr : FindSignedServiceSignatureAnnotation(package->Annotations());
    if (service == nullptr) return {};

    // Owns the logger for the rest of the call, so the reference below stays valid even when the
    // submission has none and a discarding one is made.
    std::shared_ptr<base::StructuredLogger> held = submission.Logger ? submission.Logger : base::discardLogger();
    base::StructuredLogger& logger = *held;
    if (logger.debugEnabled()) logger.debug("on submission signing credentials", {{"operation", operation->Name()}});
    auto signature = signingv1::SignHeaders(logger, kVendorCode, service->ServiceName, credentials, region,
                                            submission.HTTPRequest, submission.HTTPBody, *operation,
                                            base::Time::now().inUTC());
    // Only failure matters here, since SignHeaders puts its headers into the request itself.
    if (!signature) return signature.error();
    return {};
  };
}

base::Result<tc::Options> DefaultClientOptions(const tc::Options& options) {
  Config config;
  if (auto err = tc::ApplyOptions(config, options)) return base::fail(err);
  if (auto err = config.LoadDefaults()) return base::fail(err);
  // Runs after LoadDefaults so that one check covers a region from any carrier: option,
  // environment, file or default.
  if (auto err = CheckRegion(config.Region, config.RegionSource)) return base::fail(err);
  tc::Options hooks;
  hooks.reserve(2);
  // With complete credentials both hooks fill the region; whichever runs second finds no
  // placeholder left and changes nothing.
  if (!config.Region.empty()) hooks.push_back(tc::WithOnSubmission(NewOnSubmissionForRegionOnly(config.Region)));
  // A key ID without a secret ends here without an error: the signing hook is left out and
  // requests go unsigned.
  if (config.IsComplete()) {
    hooks.push_back(tc::WithOnSubmission(NewOnSubmissionForCredentials(config.Region, *config.Credentials)));
  }
  return hooks;
}

}  // namespace plinth::configurator
