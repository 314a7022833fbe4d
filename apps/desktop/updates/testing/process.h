// Runs a program for a test and collects its exit status and output.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace desktop::updates::testing {

struct ProcessResult {
  int exitCode = -1;  // -1 when it was ended by a signal or timed out (Linux)
  bool timedOut = false;
  std::string out;
  std::string err;
  // Where standard output and error went; programs the process started may
  // write there afterwards.
  std::filesystem::path outPath;
  std::filesystem::path errPath;
};

// Runs argv[0] with the current environment plus `env` entries ("NAME=value",
// replacing same-named ones) and waits at most `timeout` (then ends it).
// Standard output and error go to files in `outputDir`, read back at the end;
// processes it leaves behind keep writing to those files.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::filesystem::path& outputDir,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The whole content of a file, or empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace desktop::updates::testing
