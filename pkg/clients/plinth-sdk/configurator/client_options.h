// Client options of the configurator and the submission hooks it yields:
// the region hook fills the endpoint's "<region>", the credentials hook
// signs requests of signed operations.
#pragma once

#include <string>
#include <string_view>

#include "pkg/base/http.h"
#include "pkg/base/result.h"
#include "pkg/clients/plinth-sdk/annotations.h"
#include "pkg/clients/plinth-sdk/configurator/signingv1/credentials.h"
#include "tamberly-runtime/client/annotation.h"
#include "tamberly-runtime/client/http_json_transport.h"
#include "tamberly-runtime/client/option.h"

namespace plinth::configurator {

// Options that set Config::Region / Config::Profile (empty text included) and
// leave every other target alone. They never fail. `source` says where the
// caller took the region from, for the error of a region that is not one.
tamberly::client::OptionPtr WithRegion(std::string region, std::string source = "the client's options");
tamberly::client::OptionPtr WithProfile(std::string profile);

// Applies `options` to a fresh Config (the first option error is returned
// unchanged), runs LoadDefaults (its error is returned unchanged), refuses
// a region that is not a region name (CheckRegion: it would end up in the
// endpoint's host name), and gives
// the hooks to install: the region hook, then, with complete credentials,
// the signing hook. The hooks hold their own copies of region and keys.
base::Result<tamberly::client::Options> DefaultClientOptions(const tamberly::client::Options& options);

// Both hooks refuse, before changing the request, a region that is not a
// region name (IsRegionName): "region "<text>" cannot be used in a host name".

// A hook that only fills the region.
tamberly::client::OnSubmission NewOnSubmissionForRegionOnly(std::string region);

// A hook that fills the region and signs requests whose operation carries
// SignedOperationV1 in a package carrying ServiceSignatureV1 (vendor code
// "fhl", the current UTC time); other requests go out unsigned.
tamberly::client::OnSubmission NewOnSubmissionForCredentials(std::string region, signingv1::Credentials credentials);

// Replaces every "<region>" in the URL's host and, when present and not
// empty, in the Host header; adds no Host header.
void ReplaceRegionInRequest(std::string_view region, base::Request& request);

// The first SignedOperationV1 / ServiceSignatureV1 of a list, or null.
const SignedOperationV1* FindSignedOperationV1Annotation(const std::vector<tamberly::client::Annotation>& annotations);
const ServiceSignatureV1* FindSignedServiceSignatureAnnotation(
    const std::vector<tamberly::client::Annotation>& annotations);

}  // namespace plinth::configurator
