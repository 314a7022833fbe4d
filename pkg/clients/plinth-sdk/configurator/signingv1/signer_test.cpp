/*
 * Checks the parts of request signing on their own, such as hashes, vendor names, time texts and
 * canonical path, and then whole signings by what they leave in the request. A typical signing
 * test takes a request from listRequest(), changes the detail it is about and hands it to sign(),
 * which signs in place with fixed keys, region, service and operation. It then reads the headers,
 * body, query or returned digest. Since signing rewrites its request, tests that compare two
 * signatures start from two separate requests.
 */
#include "pkg/clients/plinth-sdk/configurator/signingv1/signer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pkg/clients/plinth-sdk/configurator/signingv1/canonical_request.h"
#include "pkg/clients/plinth-sdk/configurator/signingv1/vendor_names.h"
#include "tamberly-runtime/client/package.h"
#include "tamberly-runtime/client/resource.h"

namespace plinth::signingv1 {
namespace {

const Credentials kKeys{"FHLKEYEXAMPLE0001", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"};

// ASSERT macros need a function that returns void, so a bad text is recorded with EXPECT and a
// default time is returned instead of dereferencing a failed result.
base::Time at(std::string_view text) {
  auto t = base::Time::parseRFC3339(text);
  EXPECT_TRUE(t) << text;
  return t ? *t : base::Time();
}

// Sets no Host header, although the URL has a host; the first row of the signed header table
// relies on that.
base::Request listRequest() {
  base::Request r;
  r.method = "POST";
  r.url = *base::Url::parse("https://marlet.us-east-2.api.fernhollow.example/api/Machine/List");
  r.headers.set("Content-Type", "application/tamberly.fernhollow.marlet.machinelistinput+json");
  r.body = "{}";
  return r;
}

// Only the request, the time and the vendor code vary here, so a difference between two digests
// comes from one of these. Passing r.body as the body leaves the content as it was.
Signature sign(base::Request& r, const base::Time& t, std::string_view vendor = "fhl") {
  auto s = SignHeaders(*base::discardLogger(), vendor, "marlet", kKeys, "us-east-2", r, r.body,
                       OperationName{"Machine", "List"}, t);
  EXPECT_TRUE(s);
  return s ? *s : Signature{};
}

TEST(Hashing, HmacMatchesRfc4231) {
  struct Vector {
    std::string key, data, mac;
  };
  // The first two keys, 20 and 4 bytes long, are padded with zeros to the 64-byte block. The third
  // has 131 bytes and takes the branch that hashes the key first.
  const Vector vectors[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& v : vectors) EXPECT_EQ(hexEncode(hmacSHA256(v.key, v.data)), v.mac) << v.data;
  EXPECT_EQ(hexEncode(hashSHA256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Digests from threads that start, hash and end, several at once: the
// digest contexts outlive no thread's storage, and each thread's answers are
// its own (a context shared by two threads at once would mix their data).
TEST(Hashing, ThreadsThatComeAndGoHashAtOnce) {
  // Computed before any other thread exists, so it serves as the answer from undisturbed hashing.
  const std::string expected = hexEncode(hmacSHA256("Jefe", "what do ya want for nothing?"));
  std::atomic<int> wrong{0};
  // New threads in each round find contexts that ended threads gave back. Eight threads hold at
  // most eight contexts at once, below the pool's limit of 16 idle ones, so these are kept for
  // reuse.
  for (int round = 0; round < 10; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // The index is captured by value because the loop changes it while the thread runs. What is
      // captured by reference outlives the threads, as they are joined within the round.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 20; ++i) {
          if (hexEncode(hmacSHA256("Jefe", "what do ya want for nothing?")) != expected) ++wrong;
          // Lengths differ between threads: thread 0 hashes 0 to 19 bytes, thread 7 hashes 700 to
          // 719. Data that leaked from one thread's context into another would therefore change a
          // digest.
          const std::string data(static_cast<std::size_t>(t * 100 + i), 'x');
          if (hashSHA256(data) != hashSHA256(data)) ++wrong;
        }
      });
    }
    // Destroying a std::thread that is still joinable ends the program, so each one is joined
    // before the vector goes away.
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

TEST(VendorNames, AlgorithmUpperCaseWhileKeyPrefixAndRequestCodeStayLower) {
  // Three spellings of one code must give identical names. Case is set per use: upper in the
  // algorithm, lower in the key prefix and request code, and a single capital in header names.
  for (std::string_view code : {"fhl", "FHL", "Fhl"}) {
    VendorNames names(code);
    EXPECT_EQ(names.algorithm, "FHL1-HMAC-SHA256");
    EXPECT_EQ(names.requestCode, "fhl1_request");
    EXPECT_EQ(names.keyPrefix, "fhl1");
    EXPECT_EQ(names.contentSha256, "X-Fhl-Content-Sha256");
    EXPECT_EQ(names.date, "X-Fhl-Date");
  }
  // The vendor code's case changes nothing on the wire.
  base::Request lower = listRequest(), upper = listRequest();
  const base::Time t = at("2024-05-01T12:34:56Z");
  EXPECT_EQ(sign(lower, t, "fhl").Digest, sign(upper, t, "FHL").Digest);
  EXPECT_EQ(buildSigningScope("FHL", "us-east-2", "marlet", t), "20240501/us-east-2/marlet/fhl1_request");
}

TEST(SignHeaders, EmptyBodyCarriesTheDigestOfNoBytes) {
  base::Request r = listRequest();
  r.body.clear();
  // An empty body still gets a content hash header, holding the SHA-256 of zero bytes that the
  // hashing test above also expects.
  sign(r, at("2024-05-01T12:34:56Z"));
  EXPECT_EQ(r.headers.get("X-Fhl-Content-Sha256"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SignHeaders, SendsTheHashedBytesAsTheBody) {
  base::Request r = listRequest();
  // This differs from the body argument on purpose: the signer must replace it, and the hash
  // header must match the bytes that replaced it.
  r.body = "stale";
  const std::string body = R"({"id":"m-1"})";
  auto s = SignHeaders(*base::discardLogger(), "fhl", "marlet", kKeys, "us-east-2", r, body,
                       OperationName{"Machine", "Start"}, at("2024-05-01T12:34:56Z"));
  ASSERT_TRUE(s);
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(r.headers.get("X-Fhl-Content-Sha256"), hexEncode(hashSHA256(body)));
}

TEST(SignHeaders, SignedHeadersAreTheVendorSixPlusHostOnlyWhenListed) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> extra;
    std::string signedNames;
  };
  // The names are in byte order, which puts "host" in front of the vendor headers when it is
  // signed.
  const std::string six = "x-fhl-content-sha256;x-fhl-date;x-fhl-operation;x-fhl-region;x-fhl-resource;x-fhl-service";
  // A header is signed only if its stored name is exactly one of the expected names. So "host" in
  // lower case is left out, and so is X-Fhl-Custom, although it shares the vendor prefix.
  const Row rows[] = {
      {"no Host entry, although the URL has a host", {}, six},
      {"Host entry", {{"Host", "marlet.us-east-2.api.fernhollow.example"}}, "host;" + six},
      {"non-canonical host entry", {{"host", "marlet.us-east-2.api.fernhollow.example"}}, six},
      {"other headers", {{"User-Agent", "x"}, {"Accept", "*/*"}, {"X-Fhl-Custom", "y"}}, six},
  };
  for (const auto& row : rows) {
    base::Request r = listRequest();
    for (const auto& [n, v] : row.extra) r.headers.add(n, v);
    sign(r, at("2024-05-01T12:34:56Z"));
    const std::string auth = r.headers.get("Authorization").value_or("");
    // Searching from "SignedHeaders=" to the comma pins the whole list, so an additional name at
    // either end would fail too.
    EXPECT_NE(auth.find("SignedHeaders=" + row.signedNames + ", "), std::string::npos) << row.name << ": " << auth;
  }
}

TEST(SignHeaders, HostValueIsTrimmedWhenSignedButSentUnchanged) {
  base::Request r = listRequest();
  r.headers.add("Host", "  marlet.us-east-2.api.fernhollow.example\t");
  // Building the block directly shows the trimmed text that gets signed; the check after sign()
  // shows that the stored header keeps its spaces and tab.
  SignedHeaderBlock block = buildSignedHeaderBlock(r.headers, {"Host"});
  EXPECT_EQ(block.canonicalHeaders, "Host:marlet.us-east-2.api.fernhollow.example");
  sign(r, at("2024-05-01T12:34:56Z"));
  EXPECT_EQ(r.headers.get("Host"), "  marlet.us-east-2.api.fernhollow.example\t");
}

TEST(SignHeaders, ReplacesEarlierVendorHeaderValues) {
  base::Request r = listRequest();
  r.headers.set("X-Fhl-Region", "ap-south-1");
  r.headers.set("Authorization", "old");
  sign(r, at("2024-05-01T12:34:56Z"));
  // Comparing the full list of values proves that the old region was replaced. A value added
  // beside it would make the list two long.
  EXPECT_EQ(r.headers.values("X-Fhl-Region"), std::vector<std::string>{"us-east-2"});
  EXPECT_EQ(r.headers.values("Authorization").size(), 1u);
}

TEST(SignHeaders, QuerySpacesAreSentAndSignedAsPercent20) {
  base::Request r = listRequest();
  // In form encoding "+" is a space, so "x+y" becomes "x%20y", while "%2B" is a real plus and
  // stays escaped. The keys come out as a, b, c, and the result is written back to the URL, so the
  // query sent is the one signed.
  r.url.rawQuery = "b=x+y&a=hello%20world&c=1%2B1";
  sign(r, at("2024-05-01T12:34:56Z"));
  EXPECT_EQ(r.url.rawQuery, "a=hello%20world&b=x%20y&c=1%2B1");
  EXPECT_EQ(canonicalQuery(""), "");
}

TEST(SignHeaders, SignatureDependsOnTheSecondAndTheDate) {
  struct Pair {
    const char* a;
    const char* b;
    bool same;
  };
  // The signed time has whole seconds, so .999 changes nothing, while one second more gives
  // another signature. The last pair also crosses midnight.
  const Pair pairs[] = {
      {"2024-05-01T12:34:56Z", "2024-05-01T12:34:56.999Z", true},
      {"2024-05-01T12:34:56Z", "2024-05-01T12:34:57Z", false},
      {"2024-05-01T23:59:59Z", "2024-05-02T00:00:00Z", false},
  };
  for (const auto& p : pairs) {
    base::Request ra = listRequest(), rb = listRequest();
    EXPECT_EQ(sign(ra, at(p.a)).Digest == sign(rb, at(p.b)).Digest, p.same) << p.a << " vs " << p.b;
  }
  // Across a date boundary the scope and key chain change too.
  EXPECT_NE(formatShortTime(at("2024-05-01T23:59:59Z")), formatShortTime(at("2024-05-02T00:00:00Z")));
  // The key takes only the date from the time, so it changes at midnight and not from one second
  // to the next.
  EXPECT_NE(hexEncode(deriveSigningKey("fhl", kKeys.Secret, at("2024-05-01T23:59:59Z"), "us-east-2", "marlet")),
            hexEncode(deriveSigningKey("fhl", kKeys.Secret, at("2024-05-02T00:00:00Z"), "us-east-2", "marlet")));
}

TEST(SignHeaders, TimeTextsUseTheGivenInstant) {
  // A leap day with half a second: the fraction is cut off, not rounded, so 09.5 is written as 09.
  const base::Time t = at("2024-02-29T07:08:09.5Z");
  EXPECT_EQ(formatShortTime(t), "20240229");
  EXPECT_EQ(formatTime(t), "20240229T070809Z");
}

TEST(SignHeaders, TakesResourceAndOperationNamesFromTheSchemaOperation) {
  namespace tc = tamberly::client;
  auto pkg = tc::NewPackage(tc::ParseModulePath("fernhollow", "marlet"));
  auto machine = pkg->NewResource("Machine");
  ASSERT_TRUE(machine);
  auto metrics = (*machine)->NewSubResource("Metrics");
  ASSERT_TRUE(metrics);
  auto latest = (*metrics)->NewOperation("Latest");
  ASSERT_TRUE(latest);
  base::Request r = listRequest();
  // The first star unwraps the result and the second follows the pointer, which selects the
  // overload that takes a schema operation.
  auto s = SignHeaders(*base::discardLogger(), "fhl", "marlet", kKeys, "us-east-2", r, r.body, **latest,
                       at("2024-05-01T12:34:56Z"));
  ASSERT_TRUE(s);
  // The subresource "Metrics" goes on the wire as "MachineMetrics": its parent's name is put in
  // front to make it unique in the package.
  EXPECT_EQ(r.headers.get("X-Fhl-Resource"), "MachineMetrics");
  EXPECT_EQ(r.headers.get("X-Fhl-Operation"), "Latest");
}

TEST(GetURIPath, EscapedPathOrOpaquePiecesAfterTheThird) {
  struct Row {
    const char* url;
    const char* path;
  };
  // The path keeps its escapes, so "%20" is not decoded, and a URL without a path gives "/".
  const Row rows[] = {
      {"https://h.example/api/Machine/List", "/api/Machine/List"},
      {"https://h.example", "/"},
      {"https://h.example/a%20b/c", "/a%20b/c"},
  };
  for (const auto& row : rows) {
    auto url = base::Url::parse(row.url);
    ASSERT_TRUE(url) << row.url;
    EXPECT_EQ(getURIPath(*url), row.path) << row.url;
  }
  base::Url opaque;
  opaque.scheme = "https";
  // "//h.example/api/Machine/List" splits at "/" into "", "", "h.example", "api", "Machine" and
  // "List"; dropping the first three leaves the path. "a/b/c" has exactly three pieces and the
  // others fewer, so nothing remains and the result is "/".
  for (auto [text, want] : std::vector<std::pair<std::string, std::string>>{
           {"//h.example/api/Machine/List", "/api/Machine/List"}, {"a/b/c", "/"}, {"a/b", "/"}, {"x", "/"}}) {
    opaque.opaque = text;
    EXPECT_EQ(getURIPath(opaque), want) << text;
  }
}

}  // namespace
}  // namespace plinth::signingv1
