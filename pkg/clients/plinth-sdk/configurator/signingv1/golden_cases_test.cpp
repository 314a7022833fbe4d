// Golden cases of request signing v1, one folder per case under testdata/:
// context.json and request.txt are the inputs; canonical-request.txt,
// string-to-sign.txt, signature.txt, authorization.txt and
// signed-request.txt are the stages, so a failure names the stage that
// differs. Every case is also recomputed live by testdata/reference_signer.py,
// an independent implementation, and compared byte for byte.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg/clients/plinth-sdk/configurator/signingv1/signer.h"

namespace plinth::signingv1 {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are on disk, which a byte for byte comparison needs. A
// file that cannot be opened reads as "", so a lost golden file shows up as a differing stage.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Only folders count as cases, which leaves out the reference script beside them. Directory
// iteration has no defined order, so the names are sorted to keep the test order stable.
std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(FH_SIGNING_TESTDATA)) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Records every debug line with its attributes.
class RecordingLogger : public base::StructuredLogger {
 public:
  // Answering true lets code that asks before composing debug lines go ahead; the test reads two
  // of its stages from those lines.
  bool debugEnabled() const override { return true; }
  void debug(std::string_view message, const std::vector<base::LogAttr>& attrs) override {
    lines.push_back({std::string(message), attrs});
  }
  // Returns the first match in logging order. An absent key gives a text that names it, so the
  // failed comparison shows which attribute was not logged.
  std::string attr(std::string_view key) const {
    for (const auto& line : lines) {
      for (const auto& a : line.attrs) {
        if (a.key == key) return a.value;
      }
    }
    return "<missing " + std::string(key) + ">";
  }
  struct Line {
    std::string message;
    std::vector<base::LogAttr> attrs;
  };
  std::vector<Line> lines;
};

struct Case {
  nlohmann::json context;
  base::Request request;
};

// Reads request.txt as "METHOD URL", then one "Name:value" per line, an empty line and the body.
// The context holds the signing inputs that are not part of the request, such as time, region and
// keys.
Case loadCase(const fs::path& dir) {
  Case c;
  c.context = nlohmann::json::parse(readFile(dir / "context.json"));
  std::string raw = readFile(dir / "request.txt");
  // The first empty line ends the head, so later ones belong to the body. Each request.txt must
  // have this separator, even when its body is empty.
  auto split = raw.find("\n\n");
  std::string head = raw.substr(0, split);
  c.request.body = raw.substr(split + 2);
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  auto space = line.find(' ');
  c.request.method = line.substr(0, space);
  auto url = base::Url::parse(line.substr(space + 1));
  EXPECT_TRUE(url) << url.error().message();
  // The EXPECT above records a failure but does not stop, so the URL is dereferenced only if
  // parsing gave one.
  if (url) c.request.url = *url;
  while (std::getline(lines, line)) {
    // Only the first colon splits the line: "A: b:c" gives the name "A" and the value " b:c", with
    // its leading space kept. Adding instead of setting keeps repeated names as separate entries.
    auto colon = line.find(':');
    c.request.headers.add(line.substr(0, colon), line.substr(colon + 1));
  }
  return c;
}

// The request as sent, headers sorted by name (stably), in request.txt's format.
std::string renderRequest(const base::Request& r) {
  auto entries = r.headers.entries();
  // A stable sort leaves the values of a repeated header in their request order, which the golden
  // text depends on.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = r.method + " " + r.url.toString();
  for (const auto& [name, value] : entries) out += "\n" + name + ":" + value;
  return out + "\n\n" + r.body;
}

// Runs the reference script on one case folder and parses the JSON it prints. The quotes in the
// command keep paths with spaces as single arguments.
nlohmann::json runReference(const fs::path& dir) {
  std::string command = std::string(FH_PYTHON) + " '" + (fs::path(FH_SIGNING_TESTDATA) / "reference_signer.py").string() +
                        "' '" + dir.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (pipe != nullptr) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe);
    if (n == 0) break;
    out.append(buffer, n);
  }
  // pclose waits for the script to end and gives its exit status. If the pipe never opened, the
  // loop above is skipped and -1 fails the check.
  int status = pipe != nullptr ? ::pclose(pipe) : -1;
  EXPECT_EQ(status, 0) << "reference signer failed";
  // Without exceptions, unparsable output gives a discarded value, which the caller's is_object()
  // check turns into a failed test.
  return nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
}

class GoldenCase : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenCase, EveryStageMatchesTheGoldenFilesAndTheReference) {
  const fs::path dir = fs::path(FH_SIGNING_TESTDATA) / GetParam();
  Case c = loadCase(dir);
  auto time = base::Time::parseRFC3339(c.context["time"].get<std::string>());
  ASSERT_TRUE(time) << time.error().message();
  const Credentials credentials{c.context["keyId"], c.context["secret"]};
  const std::string resource = c.context["resource"], operation = c.context["operation"];

  RecordingLogger logger;
  // Signing changes the request in place, so it works on a copy. The body is a string of its own,
  // so the view passed to the signer does not point into the request being rewritten.
  base::Request request = c.request;
  const std::string body = request.body;
  auto signature = SignHeaders(logger, c.context["vendorCode"].get<std::string>(), c.context["service"].get<std::string>(),
                               credentials, c.context["region"].get<std::string>(), request, body,
                               OperationName{resource, operation}, *time);
  ASSERT_TRUE(signature);

  // These three arrays run in parallel, so their order must stay the same. Two stages come from
  // the debug lines, one from the returned signature and two from the request after signing.
  const std::string got[] = {logger.attr("canonicalString"), logger.attr("stringToSign"), signature->Digest,
                             request.headers.get("Authorization").value_or(""), renderRequest(request)};
  const char* files[] = {"canonical-request.txt", "string-to-sign.txt", "signature.txt", "authorization.txt",
                         "signed-request.txt"};
  const char* keys[] = {"canonicalRequest", "stringToSign", "signature", "authorization", "signedRequest"};
  // EXPECT lets the loop go on after a mismatch; the first stage reported is where the computation
  // starts to differ.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], readFile(dir / files[i])) << "stage " << files[i];

  // The debug lines never carry the secret, the key identifier or a derived key.
  const Digest signingKey = deriveSigningKey(c.context["vendorCode"].get<std::string>(), credentials.Secret, *time,
                                             c.context["region"].get<std::string>(), c.context["service"].get<std::string>());
  for (const auto& line : logger.lines) {
    for (const auto& a : line.attrs) {
      // Searching for an empty string succeeds at position 0, so these checks need a non-empty
      // secret and keyId in each context.json.
      EXPECT_EQ(a.value.find(credentials.Secret), std::string::npos) << line.message;
      EXPECT_EQ(a.value.find(credentials.KeyID), std::string::npos) << line.message << " " << a.key;
      EXPECT_EQ(a.value.find(hexEncode(signingKey)), std::string::npos) << line.message;
    }
  }

  // The skip ends the test at this point, so it must stay after the golden and log checks.
  // Failures recorded by then still count.
  if (std::string_view(FH_PYTHON).empty()) {
    GTEST_SKIP() << "the golden files are checked; the reference signer is not: this build's tests run under Wine, "
                    "which starts a Linux program (the build machine's Python) with no handle to wait on and "
                    "without its output";
  }
  nlohmann::json reference = runReference(dir);
  ASSERT_TRUE(reference.is_object()) << "reference signer gave no JSON";
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(got[i], reference[keys[i]].get<std::string>()) << "reference stage " << keys[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, GoldenCase, ::testing::ValuesIn(caseNames()),
                         [](const auto& info) {
                           std::string name = info.param;
                           // GoogleTest does not accept '-' in a parameter name, so "a-b" becomes
                           // "a_b". Two folders that differ only in this would collide, and test
                           // names must be unique.
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace plinth::signingv1
