// Environment variables and "$NAME" / "${NAME}" expansion.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace base {
namespace env {

// The variable's value; nullopt when it is unset (an empty value is a value).
std::optional<std::string> lookup(const std::string& name);
// The variable's value, empty when it is unset.
std::string get(const std::string& name);
// Sets the variable for this process and the programs it starts; an empty
// value stays a value.
void set(const std::string& name, const std::string& value);
// Removes the variable.
void unset(const std::string& name);

// A test setting that shortens one of the program's waits, in whole
// milliseconds (0 and up). nullopt when unset or empty; any other value that
// is not such a number is logged ("NAME is not a whole number of
// milliseconds; ignored") and gives nullopt, so the shipped wait stays.
std::optional<std::chrono::milliseconds> testMilliseconds(const std::string& name);

}  // namespace env

// Replaces "$NAME" and "${NAME}" by mapping(NAME), the way Go's os.Expand
// does: a name is letters, digits and "_" (or one of the shell's special
// characters * # $ @ ! ? - 0-9); "$" before anything else stays as it is, a
// "$" at the end stays, "${}" is dropped, and a "${" without "}" drops those
// two characters. No other expansion (no "~", no quoting) is made.
std::string expand(std::string_view text, const std::function<std::string(std::string_view)>& mapping);

// expand() with the environment: unset variables become empty text.
std::string expandEnv(std::string_view text);

}  // namespace base
