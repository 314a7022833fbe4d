// Signature verification against requests signed by the project's signer,
// each case changing one thing after signing.
#include "tools/platform-sim/auth.h"

#include <gtest/gtest.h>

#include <functional>

#include "pkg/base/http.h"
#include "pkg/base/log.h"
#include "pkg/clients/plinth-sdk/configurator/signingv1/signer.h"

namespace platformsim {
namespace {

using std::chrono::minutes;

// The loop below picks a key by region, us-east-2 or ljnyc, so these identifiers and secrets must
// agree with the literals it falls back on when it fills keyId and secret.
const KeyStore& store() {
  static const KeyStore keys({AccessKey{"default", "us-east-2", "AKSIMTEST1", "secret-one"},
                              AccessKey{"work", "ljnyc", "AKSIMTEST2", "secret-two"}});
  return keys;
}

// A request as a client sends it, and what the route says about it.
struct Sent {
  base::Request request;
  std::string body = R"({"id":"m-1"})";
  // The defaults describe one valid call, so a case states only what it changes. These four words
  // serve twice, as input to signing and later as what the route reports, which is how a case
  // makes the two disagree.
  std::string service = "marlet", region = "us-east-2", resource = "Machine", operation = "Start";
};

// beforeSigning runs before the path and the signature are made, afterSigning once the headers
// carry the signature. An empty profile expects that the request was refused without a known key.
struct Case {
  std::string name;
  std::function<void(Sent&)> beforeSigning;  // how the client signs
  std::function<void(Sent&)> afterSigning;   // what changes on the way
  Verdict want;
  std::string profile;
};

void noChange(Sent&) {}

TEST(VerifyRequest, RecomputesTheSignature) {
  // One instant serves both signing and checking, so offsets of 14 and 16 minutes stay exact
  // however long the loop takes.
  const base::Time now = base::Time::now().truncateToSeconds();
  // A case that sets the region to ljnyc before signing is signed with AKSIMTEST2 and secret-two.
  // Setting it back to us-east-2 afterwards leaves an intact signature for a region the host does
  // not have, hence RegionMismatch with the profile "work".
  const std::vector<Case> cases = {
      {"signed as sent", noChange, noChange, Verdict::Ok, "default"},
      {"second profile", [](Sent& s) { s.region = "ljnyc"; }, noChange, Verdict::Ok, "work"},
      {"host signed",
       [](Sent& s) { s.request.headers.set("Host", "marlet.us-east-2.localhost:4443"); }, noChange, Verdict::Ok,
       "default"},
      {"host signed then changed",
       [](Sent& s) { s.request.headers.set("Host", "marlet.us-east-2.localhost:4443"); },
       [](Sent& s) { s.request.headers.set("Host", "marlet.us-east-2.localhost:9999"); }, Verdict::BadSignature,
       "default"},
      {"no authorization", noChange, [](Sent& s) { s.request.headers.remove("Authorization"); }, Verdict::Missing,
       ""},
      {"garbage authorization", noChange,
       [](Sent& s) { s.request.headers.set("Authorization", "Bearer abc"); }, Verdict::Malformed, ""},
      {"no date", noChange, [](Sent& s) { s.request.headers.remove("X-Fhl-Date"); }, Verdict::Malformed, ""},
      {"unknown key", [](Sent& s) { s.request.headers.set("Key", "AKNOBODY"); }, noChange, Verdict::UnknownKey, ""},
      {"wrong secret", [](Sent& s) { s.request.headers.set("Secret", "guess"); }, noChange, Verdict::BadSignature,
       "default"},
      {"body changed", noChange, [](Sent& s) { s.body = R"({"id":"m-2"})"; }, Verdict::BadSignature, "default"},
      {"vendor header changed", noChange, [](Sent& s) { s.request.headers.set("X-Fhl-Operation", "Stop"); },
       Verdict::BadSignature, "default"},
      {"signed for another operation", [](Sent& s) { s.operation = "Stop"; },
       [](Sent& s) { s.operation = "Start"; }, Verdict::BadSignature, "default"},
      {"signed for another region", [](Sent& s) { s.region = "ljnyc"; }, [](Sent& s) { s.region = "us-east-2"; },
       Verdict::RegionMismatch, "work"},
      {"signed for another service", [](Sent& s) { s.service = "quillard"; },
       [](Sent& s) { s.service = "marlet"; }, Verdict::ServiceMismatch, "default"},
      {"sixteen minutes old", [](Sent& s) { s.request.headers.set("When", "-16"); }, noChange, Verdict::DateSkew,
       "default"},
      {"sixteen minutes ahead", [](Sent& s) { s.request.headers.set("When", "16"); }, noChange, Verdict::DateSkew,
       "default"},
      {"fourteen minutes old", [](Sent& s) { s.request.headers.set("When", "-14"); }, noChange, Verdict::Ok,
       "default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sent sent;
    sent.request.method = "POST";
    c.beforeSigning(sent);
    // Built after beforeSigning and not rebuilt later: in "signed for another operation" the
    // target stays /api/Machine/Stop while the route reports Start.
    sent.request.url.path = "/api/" + sent.resource + "/" + sent.operation;
    // Signing inputs passed through the header list, then taken out again.
    std::string keyId = sent.request.headers.get("Key").value_or(sent.region == "ljnyc" ? "AKSIMTEST2" : "AKSIMTEST1");
    std::string secret = sent.request.headers.get("Secret").value_or(sent.region == "ljnyc" ? "secret-two" : "secret-one");
    const int offset = std::stoi(sent.request.headers.get("When").value_or("0"));
    // These three must be gone before SignHeaders gets the request, or they would count among its
    // headers.
    for (const char* name : {"Key", "Secret", "When"}) sent.request.headers.remove(name);
    auto logger = base::discardLogger();
    // The checks below mean nothing without a signature, so a signer failure ends the whole test,
    // including the cases not yet run.
    ASSERT_TRUE(plinth::signingv1::SignHeaders(*logger, "fhl", sent.service, {keyId, secret}, sent.region,
                                               sent.request, sent.body,
                                               plinth::signingv1::OperationName{sent.resource, sent.operation},
                                               now + minutes(offset))
                    .has_value());
    c.afterSigning(sent);
    const std::string authorization = sent.request.headers.get("Authorization").value_or("");
    const std::string date = sent.request.headers.get("X-Fhl-Date").value_or("");
    // A case that sets no Host header is signed without one; the fallback supplies the value a
    // server would still receive.
    const std::string host = sent.request.headers.get("Host").value_or("marlet.us-east-2.localhost:4443");
    const std::string target = sent.request.url.path;
    const base::Headers& headers = sent.request.headers;
    // ReceivedRequest holds views, so target, host, authorization and date are named strings that
    // live until the call returns. The header lookup reads the list as afterSigning left it, so a
    // changed vendor header reaches verification.
    const AuthResult got = verifyRequest(
        store(),
        ReceivedRequest{"POST", target, host, authorization, date, sent.body, sent.service, sent.region,
                        sent.resource, sent.operation,
                        [&headers](std::string_view name) { return headers.get(name); }},
        now);
    // Compared by name so that a failure prints words such as bad-signature.
    EXPECT_EQ(verdictName(got.verdict), verdictName(c.want));
    EXPECT_EQ(got.profile, c.profile);
  }
}

TEST(VerdictMessage, NamesTheReasonWithoutCredentials) {
  // Ok and Unsigned are left out because neither is a refusal.
  for (Verdict v : {Verdict::Missing, Verdict::Malformed, Verdict::UnknownKey, Verdict::ServiceMismatch,
                    Verdict::RegionMismatch, Verdict::DateSkew, Verdict::BadSignature}) {
    EXPECT_TRUE(verdictMessage(v).starts_with("access denied: ")) << verdictName(v);
  }
}

}  // namespace
}  // namespace platformsim
