/*
 * Turns the arguments of a start into one CommandLine value and carries out the actions that need
 * nothing but that value and two streams. The span from argumentsAfterName feeds parseCommandLine,
 * and its result goes to answerWithoutDesktop. An exit status from there means the start is
 * finished, while nullopt leaves the action to the caller. Parsing reports a bad command line as
 * an Invalid action with an error text, so the answering step is the one place that prints it.
 */
#include "apps/desktop/main/command_line.h"

#include <nlohmann/json.hpp>

#include <string_view>

#include "apps/desktop/internal/buildinfo/version.h"
#include "apps/desktop/internal/prefs/store.h"

namespace desktop::app {
namespace {

constexpr std::string_view kUsage =
    "Usage: fernhollow [--preferences | --background | --quit | --diagnostics | --version | --help]\n";

}  // namespace

std::span<const char* const> argumentsAfterName(int argc, const char* const* argv) {
  // With argc 0 the subtraction below would give -1, which as a size_t is the largest value there
  // is. Returning first also means argv is not touched, so it may be null here.
  if (argc < 1) return {};
  return {argv + 1, static_cast<std::size_t>(argc - 1)};
}

CommandLine parseCommandLine(std::span<const char* const> args) {
  bool help = false;
  bool version = false;
  bool diagnostics = false;
  bool quit = false;
  bool preferences = false;
  bool background = false;
  // The loop only collects flags and the rules are applied after it, so order does not matter and
  // a repeated option counts once. An unknown argument returns at once, which is why "--help
  // --nope" is Invalid although help wins over every known option.
  for (const char* raw : args) {
    const std::string_view arg = raw;
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == "--diagnostics") {
      diagnostics = true;
    } else if (arg == "--quit") {
      quit = true;
    } else if (arg == "--preferences") {
      preferences = true;
    } else if (arg == "--background") {
      background = true;
    } else if (arg.starts_with("-")) {
      // Options match as whole strings, so "--version=2" ends up here. An empty argument has no
      // dash and is reported as unexpected instead.
      return {Action::Invalid, false, "unknown option '" + std::string(arg) + "'"};
    } else {
      return {Action::Invalid, false, "unexpected argument '" + std::string(arg) + "'"};
    }
  }
  if (help) return {Action::Help, false, ""};
  if (version) return {Action::Version, false, ""};
  // Each bool adds as 0 or 1: "--quit --preferences" gives 2 and is refused, "--quit" alone gives
  // 1 and passes.
  if (diagnostics + quit + preferences > 1) {
    return {Action::Invalid, false, "--preferences, --quit and --diagnostics cannot be combined"};
  }
  if (background && (diagnostics || quit || preferences)) {
    return {Action::Invalid, false, "--background cannot be combined with --preferences, --quit or --diagnostics"};
  }
  if (diagnostics) return {Action::Diagnostics, false, ""};
  if (quit) return {Action::Quit, false, ""};
  CommandLine run{Action::Run, preferences, ""};
  run.background = background;
  return run;
}

std::string helpText() {
  return std::string(kUsage) +
         "Start and stop your Fernhollow machines from the tray.\n"
         "\n"
         "A start while Fernhollow runs brings its window forward and exits.\n"
         "\n"
         "  --preferences  open Preferences (in the running copy when there is one)\n"
         "  --background   start in the tray with the window hidden, as at login\n"
         "                 (shown all the same when no tray shows Fernhollow)\n"
         "  --quit         quit the running copy, installing a downloaded update\n"
         "  --diagnostics  print the diagnostics report as JSON and exit\n"
         "  --version      print the version and exit\n"
         "  -h, --help     print this help and exit\n";
}

std::optional<int> answerWithoutDesktop(const CommandLine& commandLine, std::ostream& out, std::ostream& err) {
  switch (commandLine.action) {
    case Action::Help:
      out << helpText();
      return 0;
    case Action::Version:
      out << "Fernhollow " << buildinfo::Version() << "\n";
      return 0;
    case Action::Diagnostics:
      // No running copy is asked: the report of a fresh start, without the
      // last service errors that only a running copy knows.
      out << prefs::Store::Open()->Diagnose({}).toJSON().dump(2) << "\n";
      return 0;
    case Action::Invalid:
      err << "fernhollow: " << commandLine.error << "\n" << kUsage << "Try 'fernhollow --help' for more.\n";
      return 2;
    case Action::Run:
    case Action::Quit:
      return std::nullopt;
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new Action is not handled.
  return std::nullopt;
}

}  // namespace desktop::app
