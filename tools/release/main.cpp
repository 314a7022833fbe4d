// release: makes release keys, signs archives and lays out the download tree.
//   release keygen DIR
//   release sign --key PRIV ARCHIVE
//   release publish --key PRIV --version V --platform P --arch A ARCHIVE DIR
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/release/keys.h"
#include "tools/release/publish.h"
#include "tools/release/signing.h"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  release keygen DIR\n"
    "      make an Ed25519 pair: DIR/private.pem (mode 0600) and DIR/public.pem\n"
    "  release sign --key PRIV ARCHIVE\n"
    "      write ARCHIVE.sig: Base64 of the Ed25519 signature over the archive's SHA-256\n"
    "  release publish --key PRIV --version V --platform P --arch A ARCHIVE DIR\n"
    "      copy and sign ARCHIVE into DIR/V/P/A/<artifact name> and write DIR/latest/VERSION\n";

// Exit status 2 marks a wrong command line and repeats the usage text; failed() returns 1 for a
// command that was understood but did not succeed.
int usage(const std::string& problem) {
  std::fprintf(stderr, "release: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

int failed(const base::Error& err) {
  std::fprintf(stderr, "release: %s\n", err.message().c_str());
  return 1;
}

// Splits "--name value" options from positional arguments; only the names
// in `known` are accepted, each once.
bool parse(const std::vector<std::string>& args, const std::vector<std::string_view>& known,
           std::map<std::string, std::string>& options, std::vector<std::string>& positional,
           std::string& problem) {
  // For sign, the arguments "--key k.pem app.zip" put k.pem in options under "key" and app.zip in
  // positional. Options and positional arguments may come in any order.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only a double dash marks an option, so an argument like "-x" is taken as positional.
    if (!arg.starts_with("--")) {
      positional.push_back(arg);
      continue;
    }
    const std::string name = arg.substr(2);
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      problem = "unknown option " + arg;
      return false;
    }
    if (i + 1 >= args.size()) {
      problem = arg + " needs a value";
      return false;
    }
    // The next argument is taken as the value whatever it looks like, even if it starts with "--",
    // and the increment keeps the loop from visiting it again. emplace leaves an existing entry
    // alone and reports it, which is how a repeated option is noticed.
    if (!options.emplace(name, args[++i]).second) {
      problem = arg + " given twice";
      return false;
    }
  }
  // Every known option is also required, so after a true result each name in known has an entry in
  // options.
  for (std::string_view name : known) {
    if (!options.contains(std::string(name))) {
      problem = "missing --" + std::string(name);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage("no command");
  // This is a copy, because the erase below destroys the first element. What stays in args is what
  // parse expects: the arguments after the command.
  const std::string command = args.front();
  args.erase(args.begin());
  std::map<std::string, std::string> options;
  std::vector<std::string> positional;
  std::string problem;

  if (command == "keygen") {
    // With an empty list of known names, any argument that starts with "--" is refused.
    if (!parse(args, {}, options, positional, problem)) return usage(problem);
    // Counts of positional arguments are checked here and in the other commands because parse
    // accepts any number of them.
    if (positional.size() != 1) return usage("keygen takes one folder");
    if (base::Error err = release::generateKeyPair(positional[0])) return failed(err);
    return 0;
  }
  if (command == "sign") {
    if (!parse(args, {"key"}, options, positional, problem)) return usage(problem);
    if (positional.size() != 1) return usage("sign takes one archive");
    // The key is loaded before the archive is touched, so an unusable key ends the command with no
    // signature written.
    auto key = release::loadPrivateKey(options["key"]);
    if (!key) return failed(key.error());
    if (base::Error err = release::writeSignature(key->get(), positional[0])) return failed(err);
    return 0;
  }
  if (command == "publish") {
    if (!parse(args, {"key", "version", "platform", "arch"}, options, positional, problem))
      return usage(problem);
    if (positional.size() != 2) return usage("publish takes an archive and a folder");
    // operator[] would quietly insert an empty string for a missing name, but parse has already
    // made sure that all four are there. The positional order is archive first, then folder, as in
    // the usage text.
    const release::PublishRequest request{.privateKey = options["key"],
                                          .version = options["version"],
                                          .platform = options["platform"],
                                          .arch = options["arch"],
                                          .archive = positional[0],
                                          .dir = positional[1]};
    if (base::Error err = release::publish(request)) return failed(err);
    return 0;
  }
  // Help that was asked for goes to standard output with status 0, unlike the usage text after a
  // mistake, which goes to standard error. These words are compared as commands and so never reach
  // parse.
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return usage("unknown command " + command);
}
