// The precedence walk both resolutions share: the first candidate with a
// value wins, every later candidate with a value is listed as overridden.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::prefs {

// One rung of a precedence chain; `value` already trimmed.
struct Candidate {
  std::string_view value;
  std::string_view label;
};

struct ChainOutcome {
  std::size_t winner = 0;  // index of the winning candidate
  std::vector<std::string> overridden;
};

// The last candidate must always have a value (the built-in default), so
// there is always a winner. Pure.
inline ChainOutcome walkCandidates(std::span<const Candidate> chain) {
  ChainOutcome out;
  bool won = false;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (chain[i].value.empty()) continue;
    if (!won) {
      out.winner = i;
      won = true;
    } else {
      out.overridden.emplace_back(chain[i].label);
    }
  }
  return out;
}

}  // namespace desktop::prefs
