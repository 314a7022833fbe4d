/*
 * Checks the command line from raw argv to the printed answer. Two tables cover the parsing rules
 * and the cutting off of the program's name; the remaining tests go through the answer helper,
 * which parses and answers in one step and captures both streams. The diagnostics test first sets
 * up an environment of its own, because that answer reads preferences and credentials.
 */
#include "apps/desktop/main/command_line.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "apps/desktop/internal/buildinfo/version.h"
#include "apps/desktop/internal/prefs/test_env.h"

namespace desktop::app {
namespace {

// One row for each rule of the parser: single options, repeats, what help and version override,
// refused combinations, and near misses such as "--background=yes", which must not count as the
// option before the equals sign.
TEST(CommandLineTest, Parses) {
  struct Case {
    std::vector<const char*> args;
    Action action;
    bool preferences;
    // Defaulted so that only the rows expecting a hidden start have to name it.
    bool background = false;
  };
  const Case cases[] = {
      {{}, Action::Run, false},
      {{"--preferences"}, Action::Run, true},
      {{"--preferences", "--preferences"}, Action::Run, true},
      {{"--quit"}, Action::Quit, false},
      {{"--diagnostics"}, Action::Diagnostics, false},
      {{"--version"}, Action::Version, false},
      {{"--help"}, Action::Help, false},
      {{"-h"}, Action::Help, false},
      // Help and version answer whatever else was asked.
      {{"--quit", "--help"}, Action::Help, false},
      {{"--diagnostics", "--version"}, Action::Version, false},
      {{"--version", "--help"}, Action::Help, false},
      {{"--quit", "--preferences"}, Action::Invalid, false},
      {{"--diagnostics", "--quit"}, Action::Invalid, false},
      {{"--verbose"}, Action::Invalid, false},
      {{"--help", "--nope"}, Action::Invalid, false},
      {{"-v"}, Action::Invalid, false},
      {{"--version=2"}, Action::Invalid, false},
      {{"file.txt"}, Action::Invalid, false},
      {{""}, Action::Invalid, false},
      {{"--background"}, Action::Run, false, true},
      {{"--background", "--background"}, Action::Run, false, true},
      {{"--background", "--help"}, Action::Help, false},
      {{"--version", "--background"}, Action::Version, false},
      {{"--background", "--preferences"}, Action::Invalid, false},
      {{"--quit", "--background"}, Action::Invalid, false},
      {{"--background", "--diagnostics"}, Action::Invalid, false},
      {{"--background=yes"}, Action::Invalid, false},
  };
  for (const auto& c : cases) {
    const CommandLine got = parseCommandLine(c.args);
    std::string shown;
    // The joined arguments label each failure, since the rows have no names.
    for (const char* a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(got.action, c.action) << shown;
    EXPECT_EQ(got.preferences, c.preferences) << shown;
    EXPECT_EQ(got.background, c.background) << shown;
    // An error text must be there exactly when the action is Invalid: a missing reason fails, and
    // so does a stray one on a good parse.
    EXPECT_EQ(got.error.empty(), c.action != Action::Invalid) << shown << got.error;
  }
}

TEST(CommandLineTest, ArgumentsAfterTheName) {
  struct Case {
    const char* name;
    int argc;
    std::vector<const char*> argv;  // with its closing null
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"an empty argv", 0, {nullptr}, {}},
      {"no argv at all", 0, {}, {}},
      {"the name alone", 1, {"fernhollow", nullptr}, {}},
      {"one argument", 2, {"fernhollow", "--quit", nullptr}, {"--quit"}},
      {"two arguments", 3, {"fernhollow", "--preferences", "x", nullptr}, {"--preferences", "x"}},
  };
  for (const Case& c : cases) {
    // data() of an empty vector may or may not be null, so the row without an argv passes nullptr
    // explicitly.
    const std::span<const char* const> got = argumentsAfterName(c.argc, c.argv.empty() ? nullptr : c.argv.data());
    // A size mismatch ends the whole test here, so later rows do not run.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    // Turned into strings first, because comparing the char pointers would compare addresses and
    // not text.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.want) << c.name;
  }
  // An empty argv starts the program as no arguments do.
  const char* const empty[] = {nullptr};
  // Ties the two functions together: the empty span must parse to a plain Run and not to an error.
  EXPECT_EQ(parseCommandLine(argumentsAfterName(0, empty)).action, Action::Run);
}

struct Answer {
  std::optional<int> status;
  std::string out;
  std::string err;
};

// Takes the same path as a real start, with string streams in place of stdout and stderr. The
// status stays optional so a test can tell "not answered" from status 0.
Answer answer(std::vector<const char*> args) {
  std::ostringstream out;
  std::ostringstream err;
  const std::optional<int> status = answerWithoutDesktop(parseCommandLine(args), out, err);
  return {status, out.str(), err.str()};
}

TEST(CommandLineTest, AnswersWithoutTheDesktop) {
  const Answer version = answer({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Fernhollow " + std::string(buildinfo::Version()) + "\n");
  EXPECT_EQ(version.err, "");

  const Answer help = answer({"--help"});
  EXPECT_EQ(help.status, 0);
  // Compared with helpText() itself, so rewording the help does not break this line; the loop
  // below still demands that each option is mentioned.
  EXPECT_EQ(help.out, helpText());
  for (const char* option : {"--preferences", "--background", "--quit", "--diagnostics", "--version", "--help"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }

  const Answer unknown = answer({"--frobnicate"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  // Pins the order on stderr, the reason first and then the usage, but leaves the rest of the text
  // free to change.
  EXPECT_TRUE(unknown.err.starts_with("fernhollow: unknown option '--frobnicate'\nUsage: fernhollow ")) << unknown.err;

  // These need the desktop session.
  EXPECT_FALSE(answer({}).status.has_value());
  // Preferences and background are flags on Run and not actions of their own, so neither may be
  // answered here.
  EXPECT_FALSE(answer({"--preferences"}).status.has_value());
  EXPECT_FALSE(answer({"--background"}).status.has_value());
  EXPECT_FALSE(answer({"--quit"}).status.has_value());
}

TEST(CommandLineTest, DiagnosticsIsTheReportWithoutSecrets) {
  // Set up before the answer is asked for, so the files and the variable are in place when the
  // store is opened.
  prefs::testing::TestEnv env;
  env.writeCredentials(
      "profiles:\n  default:\n    current:\n      accessKeyID: AKIDCANARY7Q\n      secretAccessKey: SECRETCANARYx9\n");
  env.writeSettings("profiles:\n  default:\n    region: ljnyc\n");
  env.set("FERNHOLLOW_SECRET_ACCESS_KEY", "ENVSECRETCANARY");

  const Answer got = answer({"--diagnostics"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  // parse throws on anything that is not a single JSON document, so extra text on stdout fails the
  // test too.
  const nlohmann::json report = nlohmann::json::parse(got.out);
  EXPECT_EQ(report.at("appVersion").get<std::string>(), buildinfo::Version()) << got.out;
  EXPECT_EQ(report.at("profile"), "default") << got.out;
  // Two of these values come from the credentials file and one from the environment, so both
  // sources are covered. The search runs over the raw output, so a value under any key would be
  // found.
  for (const char* canary : {"AKIDCANARY7Q", "SECRETCANARYx9", "ENVSECRETCANARY"}) {
    EXPECT_EQ(got.out.find(canary), std::string::npos) << canary;
  }
}

}  // namespace
}  // namespace desktop::app
