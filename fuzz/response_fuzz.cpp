// Records from the services: the first input byte picks one of the answers
// the app reads (the output of each operation it calls, the problems those
// operations and every call may raise, the built-in error record and an
// error of a type the app does not know); the rest is the body. It goes
// through ParseHTTPClientResult as the transport runs it, then where the app
// takes it: error kinds through the failure classes, machine lists and issue
// pages through the records the window shows.
//
// Each known record is also decoded twice more: once from a parsed document
// (the one-pass reader promises the same rules) and once from its own
// encoding (what the app writes it reads back alike).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/internal/apierr/auth_failure.h"
#include "apps/desktop/internal/fleet/machine.h"
#include "apps/desktop/internal/issues/failure.h"
#include "apps/desktop/internal/issues/issue.h"
#include "pkg/base/time.h"
#include "pkg/clients/marlet-sdk/module.h"
#include "pkg/clients/marlet-sdk/types.h"
#include "pkg/clients/plinth-sdk/problems.h"
#include "pkg/clients/quillard-sdk/module.h"
#include "pkg/clients/quillard-sdk/types.h"
#include "tamberly-runtime/client/builtin.h"
#include "tamberly-runtime/client/client_result.h"
#include "tamberly-runtime/client/mime.h"
#include "tamberly-runtime/client/struct.h"

namespace {

using namespace tamberly::client;

struct Answer {
  std::string contentType;
  const StructDefinitionFinder* finder;
};

const StructDefinitionFinder& marletFinder() {
  static const StructDefinitionFinder finder(BuiltinPackage(), marlet::Module());
  return finder;
}

const StructDefinitionFinder& quillardFinder() {
  static const StructDefinitionFinder finder(BuiltinPackage(), quillard::Module());
  return finder;
}

template <class Record>
Answer output(const StructDefinitionFinder& finder) {
  return {Record().StructPath().MIMENameJSONHTTP(), &finder};
}

template <class Record>
Answer problem(const StructDefinitionFinder& finder) {
  return {Record().StructPath().MIMENameJSONHTTP() + "; kind=error", &finder};
}

const std::vector<Answer>& answers() {
  static const std::vector<Answer> table = [] {
    const auto& m = marletFinder();
    const auto& q = quillardFinder();
    return std::vector<Answer>{
        // The machine service: list, start, stop, hold and release.
        output<marlet::MachineListOutput>(m),
        output<marlet::MachineStartOutput>(m),
        output<marlet::MachineStopOutput>(m),
        output<marlet::MachineHoldIdleOutput>(m),
        output<marlet::MachineReleaseIdleHoldOutput>(m),
        problem<marlet::MachineNotFoundProblem>(m),
        problem<marlet::MachineNoCloudIdentityProblem>(m),
        problem<marlet::CloudAccountNotConnectedProblem>(m),
        problem<marlet::CloudProviderRejectedProblem>(m),
        problem<marlet::HoldsNotAllowedProblem>(m),
        problem<marlet::ValidationProblem>(m),
        problem<marlet::ServiceNotActivatedProblem>(m),
        // The issues service: one page of the feed.
        output<quillard::FeedListIssuesOutput>(q),
        problem<quillard::FeedNotFoundProblem>(q),
        problem<quillard::InvalidIssueProblem>(q),
        problem<quillard::ServiceNotActivatedProblem>(q),
        // Problems of every call, the runtime's own error, an unknown error.
        problem<plinth::AccessDeniedProblem>(m),
        problem<plinth::ForbiddenProblem>(q),
        problem<plinth::ThrottledProblem>(m),
        problem<plinth::QuotaExceededProblem>(q),
        problem<tamberly::client::Error>(m),
        {"application/tamberly.fernhollow.marlet.somefutureproblem+json; kind=error", &m},
    };
  }();
  return table;
}

std::string encoded(const Struct& record) {
  auto text = encodeJSON(record);
  // A record read from valid JSON holds valid UTF-8 and always encodes.
  if (!text) std::abort();
  return *text;
}

// Whether some object in the text names a member twice.
bool namesAMemberTwice(std::string_view body) {
  using Event = nlohmann::json::parse_event_t;
  std::vector<std::set<std::string>> open;
  bool twice = false;
  const nlohmann::json::parser_callback_t note = [&](int, Event event, nlohmann::json& parsed) {
    if (event == Event::object_start) {
      open.emplace_back();
    } else if (event == Event::object_end) {
      if (!open.empty()) open.pop_back();
    } else if (event == Event::key && !open.empty() && parsed.is_string()) {
      twice = !open.back().insert(parsed.get<std::string>()).second || twice;
    }
    return true;
  };
  [[maybe_unused]] const nlohmann::json document = nlohmann::json::parse(body.begin(), body.end(), note, /*allow_exceptions=*/false);
  return twice;
}

// The one-pass reader against the document reader, and a second decoding of
// the record's own encoding.
void checkDecodersAgree(const StructDefinition& definition, std::string_view body) {
  std::shared_ptr<Struct> onePass = definition.New();
  std::shared_ptr<Struct> document = definition.New();
  const base::Error onePassErr = onePass->readJSONText(body);
  const base::Error documentErr = document->Struct::readJSONText(body);
  // One known difference: nlohmann refuses a number beyond a double's range
  // anywhere, the one-pass reader only where it converts one (a member it
  // skips may hold 1e999).
  if (documentErr && !onePassErr && documentErr.message().find("number overflow") != std::string::npos) return;
  // The other: a member named twice. The document reader keeps the last
  // value only; the one-pass reader reads each in turn, so a bad earlier
  // value fails the record. Both keep the last of good values.
  if (static_cast<bool>(onePassErr) != static_cast<bool>(documentErr)) {
    if (namesAMemberTwice(body)) return;
    std::abort();
  }
  if (onePassErr) return;
  const std::string text = encoded(*onePass);
  if (encoded(*document) != text) std::abort();
  std::shared_ptr<Struct> again = definition.New();
  if (again->readJSONText(text)) std::abort();
  if (encoded(*again) != text) std::abort();
}

// What the app does with an answer.
void use(const std::shared_ptr<Struct>& record) {
  if (base::Error err = structError(record)) {
    (void)err.message();
    (void)desktop::apierr::IsAuthFailure(err);
    (void)plinth::IsAccessDeniedProblem(err);
    (void)desktop::issues::Classify(err).toJSON().dump();
    return;
  }
  (void)record->text();
  const base::Time now = base::Time::fromUnix(1'700'000'000);
  if (auto* list = dynamic_cast<const marlet::MachineListOutput*>(record.get())) {
    for (const auto& machine : list->Machines) {
      if (machine) (void)desktop::fleet::NewMachine(*machine, now).toJSON().dump();
    }
  } else if (auto* page = dynamic_cast<const quillard::FeedListIssuesOutput*>(record.get())) {
    for (const auto& issue : page->Issues) {
      if (issue) (void)desktop::issues::NewIssue(*issue).toJSON().dump();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Answer& answer = answers()[data[0] % answers().size()];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

  base::Headers headers;
  headers.set("Content-Type", answer.contentType);
  auto result = ParseHTTPClientResult(*answer.finder, headers, base::bytesReader(body));
  if (!result) {
    (void)result.error().message();
  } else if (result->Single) {
    use(result->Single);
  } else {
    std::abort();  // none of these types is a stream
  }

  auto mime = NewMIME(answer.contentType);
  auto path = mime->StructPath();
  if (auto definition = answer.finder->Find(**path)) checkDecodersAgree(*definition, body);
  return 0;
}
