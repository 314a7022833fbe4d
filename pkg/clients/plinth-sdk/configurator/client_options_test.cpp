/*
 * Covers the path from client options to a finished request. Some tests call the hooks directly on
 * a hand-built submission and inspect its host, headers and log lines. Others go through
 * DefaultClientOptions with a temporary home and environment, and look at the number of hooks or
 * the error text. Most are tables whose rows each get fresh inputs, so that no row depends on what
 * an earlier one changed.
 */
#include "pkg/clients/plinth-sdk/configurator/client_options.h"

#include <gtest/gtest.h>

#include "pkg/base/quote.h"
#include "pkg/clients/plinth-sdk/configurator/config.h"
#include "pkg/clients/testing/temp_home.h"
#include "tamberly-runtime/client/package.h"
#include "tamberly-runtime/client/resource.h"

namespace plinth::configurator {
namespace {

namespace tc = tamberly::client;
using plinth::testing::TempHome;

// The parse result is dereferenced unchecked, so `url` must be one that base::Url accepts; a
// "<region>" in the host is kept as written.
base::Request requestTo(std::string_view url) {
  base::Request r;
  r.method = "POST";
  r.url = *base::Url::parse(url);
  r.body = "{}";
  return r;
}

// A package with one operation, annotated as a row asks.
struct Schema {
  // Holds the package that op was obtained through; copying or returning a Schema keeps op usable
  // because the package is shared.
  std::shared_ptr<tc::Package> pkg;
  const tc::Operation* op = nullptr;
};

// The two flags are independent, which lets a test leave out either half of what signing requires:
// the mark on the operation or the service name on the package.
Schema schema(bool signedOp, bool serviceSignature) {
  Schema s{tc::NewPackage(tc::ParseModulePath("fernhollow", "marlet"))};
  auto res = s.pkg->NewResource("Machine");
  auto op = (*res)->NewOperation("List");
  if (signedOp) (*op)->AddAnnotation(SignedOperationV1{});
  if (serviceSignature) s.pkg->AddAnnotation(ServiceSignatureV1{"marlet"});
  s.op = *op;
  return s;
}

// Debug lines by message, with the operation attribute when there is one.
class RecordingLogger : public base::StructuredLogger {
 public:
  // Must be true, because the credentials hook asks before it logs its line.
  bool debugEnabled() const override { return true; }
  void debug(std::string_view message, const std::vector<base::LogAttr>& attrs) override {
    std::string line(message);
    // Each attribute is appended as " key=value", so the hook's line becomes "on submission
    // signing credentials operation=List".
    for (const auto& a : attrs) line += " " + a.key + "=" + a.value;
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

TEST(ReplaceRegionInRequest, FillsEveryPlaceholderOfHostAndHostHeader) {
  struct Row {
    const char* url;
    // nullopt means no Host header at all, while an empty text means one that is present but
    // empty; the two must stay distinguishable after the call.
    std::optional<std::string> hostHeader;
    std::string wantHost;
    std::optional<std::string> wantHeader;
  };
  // The second row has two placeholders and a port. The first is replaced at 0, the search goes on
  // at 9 and finds the other at 17, and ":8443" stays as it was. The third row has nothing to
  // replace and must come out unchanged.
  const Row rows[] = {
      {"https://marlet.<region>.api.example/api/Machine/List", std::nullopt, "marlet.eu-west-1.api.example", std::nullopt},
      {"https://<region>.marlet.<region>.example:8443/api", std::nullopt, "eu-west-1.marlet.eu-west-1.example:8443",
       std::nullopt},
      {"https://marlet.fixed.example/api", std::nullopt, "marlet.fixed.example", std::nullopt},
      {"https://marlet.<region>.example/api", "marlet.<region>.example", "marlet.eu-west-1.example",
       "marlet.eu-west-1.example"},
      {"https://marlet.<region>.example/api", "", "marlet.eu-west-1.example", ""},
  };
  for (const auto& row : rows) {
    base::Request r = requestTo(row.url);
    if (row.hostHeader) r.headers.add("Host", *row.hostHeader);
    ReplaceRegionInRequest("eu-west-1", r);
    EXPECT_EQ(r.url.host, row.wantHost) << row.url;
    // get gives an optional, so a row without a header also proves that none was added.
    EXPECT_EQ(r.headers.get("Host"), row.wantHeader) << row.url;
  }
}

TEST(Options, ActOnConfigOnlyAndKeepEmptyText) {
  Config config;
  // Starting from a filled value shows that an empty option really overwrites it instead of being
  // skipped.
  config.Region = "set-before";
  config.Profile = "set-before";
  // An Error is true when it holds a failure, so ASSERT_FALSE means the options were applied.
  ASSERT_FALSE(tc::ApplyOptions(config, {WithRegion(""), WithProfile("work")}));
  EXPECT_EQ(config.Region, "");
  EXPECT_EQ(config.Profile, "work");
  // A target that is no Config fails the options' dynamic_cast; they must then do nothing and
  // still report success.
  struct Other : tc::OptionTarget {
  } other;
  EXPECT_FALSE(tc::ApplyOptions(other, {WithRegion("x"), WithProfile("y")}));
}

TEST(CredentialsHook, SignsOnlySignedOperationsOfSignedPackages) {
  struct Row {
    bool signedOp, serviceSignature, wantSigned;
  };
  // All four combinations of the annotations; only the pair of both may lead to a signature.
  const Row rows[] = {{true, true, true}, {false, true, false}, {true, false, false}, {false, false, false}};
  for (const auto& row : rows) {
    Schema s = schema(row.signedOp, row.serviceSignature);
    auto logger = std::make_shared<RecordingLogger>();
    tc::Submission submission{"{}", requestTo("https://marlet.<region>.api.example/api/Machine/List"),
                              tc::Request{s.op, nullptr}, logger};
    auto hook = NewOnSubmissionForCredentials("eu-west-1", signingv1::Credentials{"KEYID", "secret"});
    // Success is expected in the unsigned rows too: a missing annotation is no error.
    ASSERT_FALSE(hook(base::Context::background(), submission));
    const auto& headers = submission.HTTPRequest.headers;
    // Checked in every row, because the region is filled before the hook decides whether to sign.
    EXPECT_EQ(submission.HTTPRequest.url.host, "marlet.eu-west-1.api.example");
    EXPECT_EQ(headers.get("Authorization").has_value(), row.wantSigned) << row.signedOp << row.serviceSignature;
    EXPECT_EQ(headers.get("X-Fhl-Date").has_value(), row.wantSigned);
    if (row.wantSigned) {
      EXPECT_EQ(headers.get("X-Fhl-Region"), "eu-west-1");
      EXPECT_EQ(headers.get("X-Fhl-Service"), "marlet");
      // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
      // The rest of the value depends on the current time and is not compared.
      EXPECT_EQ(headers.get("Authorization")->rfind("FHL1-HMAC-SHA256 Credential=KEYID/", 0), 0u);
      ASSERT_FALSE(logger->lines.empty());
      // The hook logs this before it calls the signer, which receives the same logger and may add
      // lines after it.
      EXPECT_EQ(logger->lines.front(), "on submission signing credentials operation=List");
    } else {
      // Without both annotations the hook returns before it reaches the logger.
      EXPECT_TRUE(logger->lines.empty());
    }
    // Covers the signer's lines as well as the hook's: the secret key must not appear in any debug
    // output.
    for (const auto& line : logger->lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

TEST(RegionHook, FillsTheRegionAndSignsNothing) {
  // Fully annotated on purpose, so that the missing signature can only be due to the hook and not
  // to the schema.
  Schema s = schema(true, true);
  tc::Submission submission{"{}", requestTo("https://marlet.<region>.api.example/api/Machine/List"),
                            tc::Request{s.op, nullptr}, nullptr};
  ASSERT_FALSE(NewOnSubmissionForRegionOnly("ap-south-1")(base::Context::background(), submission));
  EXPECT_EQ(submission.HTTPRequest.url.host, "marlet.ap-south-1.api.example");
  EXPECT_FALSE(submission.HTTPRequest.headers.get("Authorization"));
}

// A region from a file or the environment must never move the request to
// another host.
TEST(RegionHook, BothHooksRefuseARegionThatIsNotOneHostLabel) {
  Schema s = schema(true, true);
  const std::string url = "https://marlet.<region>.api.example/api/Machine/List";
  // Each refused row breaks one rule: capitals, characters outside the set, a dot that would add a
  // label, a hyphen at either end, a space, no text, a trailing newline, and 64 characters where
  // 63 is the limit.
  const std::pair<const char*, bool> rows[] = {
      {"us-east-2", true},         {"LJNYC", false}, {"a", true},
      {"evil.example/x?", false},  {"x@evil", false}, {"a.b", false},
      {"-east", false},            {"east-", false}, {"us east", false},
      {"", false},                 {"us-east-2\n", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // 64
  };
  for (const auto& [region, accepted] : rows) {
    // Both hooks are held to the same rule, since either may be installed without the other.
    for (bool signing : {false, true}) {
      tc::Submission submission{"{}", requestTo(url), tc::Request{s.op, nullptr}, nullptr};
      auto hook = signing ? NewOnSubmissionForCredentials(region, signingv1::Credentials{"KEYID", "secret"})
                          : NewOnSubmissionForRegionOnly(region);
      base::Error err = hook(base::Context::background(), submission);
      EXPECT_EQ(!err, accepted) << region << " signing=" << signing;
      if (accepted) {
        EXPECT_EQ(submission.HTTPRequest.url.host, std::string("marlet.") + region + ".api.example");
      } else {
        // The expected text goes through the same quoting as the code, so rows with unusual
        // characters such as the newline compare equal.
        EXPECT_EQ(err.message(), "region " + base::quote(region) + " cannot be used in a host name");
        // The placeholder still being there proves that the check comes before the replacement.
        EXPECT_EQ(submission.HTTPRequest.url.host, "marlet.<region>.api.example") << "request left alone";
        EXPECT_FALSE(submission.HTTPRequest.headers.get("Authorization"));
      }
    }
  }
}

TEST(DefaultClientOptions, RegionHookAlwaysSigningHookOnlyWithCompleteCredentials) {
  struct Row {
    const char* name;
    const char* credentials;  // nullptr: no file
    std::size_t wantHooks;
  };
  // The middle row gives Credentials a key ID but an empty secret. IsComplete is then false, so
  // the result is the region hook alone and not an error.
  const Row rows[] = {
      {"no credentials", nullptr, 1},
      {"key ID without secret", "profiles:\n  default: {global: {accessKeyID: K}}\n", 1},
      {"complete pair", "profiles:\n  default: {global: {accessKeyID: K, secretAccessKey: S}}\n", 2},
  };
  for (const auto& row : rows) {
    // A new home for each row keeps one row's credentials file out of the next.
    TempHome home;
    if (row.credentials) home.writeCredentials(row.credentials);
    auto hooks = DefaultClientOptions({});
    ASSERT_TRUE(hooks) << row.name;
    EXPECT_EQ(hooks->size(), row.wantHooks) << row.name;
  }
}

TEST(DefaultClientOptions, ReturnsOptionAndFileErrorsUnchanged) {
  TempHome home;
  auto failing = tc::OptionFunc([](tc::OptionTarget&) { return base::newError("option refused"); });
  // The valid region ahead of the failing option shows that one refused option fails the whole
  // call.
  auto fromOption = DefaultClientOptions({WithRegion("x"), failing});
  ASSERT_FALSE(fromOption);
  EXPECT_EQ(fromOption.error().message(), "option refused");

  // No region is given here, so LoadDefaults has to open the settings file and meets the parse
  // error.
  home.writeSettings("profiles: [broken\n");
  auto fromFile = DefaultClientOptions({});
  ASSERT_FALSE(fromFile);
  EXPECT_EQ(fromFile.error().message().rfind("failed to parse settings file: ", 0), 0u);
  // With the region given, the broken settings file is never read.
  EXPECT_TRUE(DefaultClientOptions({WithRegion("eu-west-1")}));
}

// A region ends up in the endpoint's host name: whatever carries one (an
// option, the environment, the settings file) must carry a region name, and
// the refusal names the carrier.
TEST(DefaultClientOptions, RefusesARegionThatIsNotARegionName) {
  struct Row {
    const char* name;
    std::optional<std::string> option;
    std::optional<std::string> env;
    const char* settings;
    std::string wantError;  // empty: accepted
  };
  // Values are refused as they stand and never repaired: "US-EAST-2" is not lowered to a valid
  // name. The rows of 63 and 64 characters sit on either side of the length limit.
  const Row rows[] = {
      {"environment", std::nullopt, "x.attacker.localhost#", nullptr,
       R"(region "x.attacker.localhost#" from FERNHOLLOW_REGION is not a valid region)"},
      {"settings file", std::nullopt, std::nullopt, "profiles:\n  default:\n    region: evil.example/x\n",
       R"(region "evil.example/x" from the settings file is not a valid region)"},
      {"option", "US-EAST-2", std::nullopt, nullptr,
       R"(region "US-EAST-2" from the client's options is not a valid region)"},
      {"port", "a:1", std::nullopt, nullptr, R"(region "a:1" from the client's options is not a valid region)"},
      {"leading hyphen", "-a", std::nullopt, nullptr, R"(region "-a" from the client's options is not a valid region)"},
      {"too long", std::string(64, 'a'), std::nullopt, nullptr,
       "region \"" + std::string(64, 'a') + "\" from the client's options is not a valid region"},
      {"longest", std::string(63, 'a'), std::nullopt, nullptr, ""},
      {"demo region", std::nullopt, "us-east-2", nullptr, ""},
      {"short region", std::nullopt, std::nullopt, "profiles:\n  default:\n    region: ljnyc\n", ""},
      {"one character", "a", std::nullopt, nullptr, ""},
  };
  for (const auto& row : rows) {
    TempHome home;
    // nullopt leaves the variable unset, so a region can come only from the carrier that the row
    // fills.
    home.setEnv("FERNHOLLOW_REGION", row.env);
    if (row.settings) home.writeSettings(row.settings);
    tc::Options options;
    if (row.option) options.push_back(WithRegion(*row.option));
    auto hooks = DefaultClientOptions(options);
    if (row.wantError.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(hooks) << row.name << ": " << hooks.error().message();
    } else {
      ASSERT_FALSE(hooks) << row.name;
      EXPECT_EQ(hooks.error().message(), row.wantError) << row.name;
    }
  }
  TempHome home;
  // The second argument travels through Config::RegionSource into the message, replacing the
  // default "the client's options".
  auto named = DefaultClientOptions({WithRegion("a.b", "the preferences file")});
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message(), R"(region "a.b" from the preferences file is not a valid region)");
}

TEST(AnnotationFinders, GiveTheFirstOfTheirKind) {
  // Annotations of several types share one list. The finder must step over those of other types
  // and stop at "first", although "second" matches too.
  std::vector<tc::Annotation> annotations{std::string("other"), ServiceSignatureV1{"first"}, SignedOperationV1{},
                                          ServiceSignatureV1{"second"}};
  ASSERT_NE(FindSignedServiceSignatureAnnotation(annotations), nullptr);
  EXPECT_EQ(FindSignedServiceSignatureAnnotation(annotations)->ServiceName, "first");
  EXPECT_NE(FindSignedOperationV1Annotation(annotations), nullptr);
  // Only the null result is looked at here, so passing a temporary list does no harm.
  EXPECT_EQ(FindSignedOperationV1Annotation({std::string("x")}), nullptr);
  EXPECT_EQ(FindSignedServiceSignatureAnnotation({}), nullptr);
}

}  // namespace
}  // namespace plinth::configurator
