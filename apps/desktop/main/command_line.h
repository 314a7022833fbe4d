// The program's command line: what a start was asked to do, and the answers
// that need neither a display nor a running copy (help, version, the
// diagnostics report). Read before anything touches GTK or D-Bus.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace desktop::app {

enum class Action {
  Run,          // start (or bring a running copy forward)
  Help,         // --help, -h
  Version,      // --version
  Diagnostics,  // --diagnostics
  Quit,         // --quit: ask the running copy to quit
  Invalid,      // an unknown option or argument
};

struct CommandLine {
  Action action = Action::Run;
  // --preferences: open Preferences (here or in the running copy).
  bool preferences = false;
  // Why the command line is Invalid.
  std::string error;
  // --background: start with the window hidden, in the tray (the login
  // start); a running copy is left as it is.
  bool background = false;
};

// The arguments after the program's name in main's argc and argv; none when
// argc is 0 (a program started with an empty argv has no name either). Pure.
std::span<const char* const> argumentsAfterName(int argc, const char* const* argv);

// Parses the arguments after the program's name. --help and --version win
// over any other option; otherwise at most one of --diagnostics and --quit,
// and --preferences or --background (not both) only with a start. Pure.
CommandLine parseCommandLine(std::span<const char* const> args);

// The text of --help.
std::string helpText();

// Answers Help, Version, Diagnostics and Invalid: writes to `out` or `err`
// and gives the exit status (Invalid: a short usage on `err`, status 2).
// nullopt for Run and Quit, which need the desktop session. The diagnostics
// report reads the preferences and the command-line tool's files the way
// the window's report does, and like it never holds a secret.
std::optional<int> answerWithoutDesktop(const CommandLine& commandLine, std::ostream& out, std::ostream& err);

}  // namespace desktop::app
