// What a fuzz target does when a property of its parser fails: says which and aborts,
// which libFuzzer reports as a finding and the seed runner as a failed test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarvik::fuzz {

inline void Check(bool holds, const std::string& what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

}  // namespace tarvik::fuzz
