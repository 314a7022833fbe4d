// Small text fields of outside records and URLs: RFC 3339 times (every time
// a service sends), URLs and their queries (endpoint overrides, the update
// URL, download links), and the machine id inside an issue's target FRN.
// Each is parsed, written back, and parsed again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "apps/desktop/internal/issues/issue.h"
#include "pkg/base/http.h"
#include "pkg/base/time.h"

namespace {

void checkTime(std::string_view text) {
  auto time = base::Time::parseRFC3339(text);
  if (!time) {
    (void)time.error().message();
    return;
  }
  const std::string written = time->toRFC3339();
  auto again = base::Time::parseRFC3339(written);
  if (!again || !(*again == *time) || again->offsetSeconds() != time->offsetSeconds()) std::abort();
  if (again->toRFC3339() != written) std::abort();
  (void)time->fields();
  (void)time->inUTC().toRFC3339();
}

void checkUrl(std::string_view text) {
  auto url = base::Url::parse(text);
  if (!url) {
    (void)url.error().message();
    return;
  }
  (void)url->hostname();
  (void)url->port();
  const std::string written = url->toString();
  auto again = base::Url::parse(written);
  if (!again || again->toString() != written) std::abort();
}

void checkQuery(std::string_view text) {
  const base::QueryValues values = base::parseQuery(text);
  const std::string encoded = base::encodeQuery(values);
  if (base::parseQuery(encoded) != values) std::abort();
  auto unescaped = base::queryUnescape(text);
  if (unescaped) {
    auto again = base::queryUnescape(base::queryEscape(*unescaped));
    if (!again || *again != *unescaped) std::abort();
  }
}

void checkFrn(std::string_view text) {
  const std::string id = desktop::issues::MachineIDFromFRN(text);
  if (id.empty()) return;
  // The id is the inside of "marlet:Machine(<id>)", with no parenthesis.
  if (id.find_first_of("()") != std::string::npos) std::abort();
  if (text != "marlet:Machine(" + id + ")") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkTime(text);
  checkUrl(text);
  checkQuery(text);
  checkFrn(text);
  return 0;
}
