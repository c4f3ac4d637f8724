// Reads a soak's trace line by line, as it streams out of the panel, and checks what must
// hold however the faults fell: the mirrored state moves only along the state machine's
// transitions, every request of the plan is served once its faults are gone, every failed
// store call is handed to the reporter, and the panel's view of a repeating report grows
// only with the doublings of its count. Keeps per-control state only, so a trace of any
// length is checked in bounded memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "soak_plan.h"

namespace tarvik::soak {

struct CheckResult {
  std::map<std::pair<int, int>, uint64_t> transitions;  // (from, to) of _hm_zustand
  uint64_t requests = 0, served = 0;
  uint64_t storeErrors = 0, reports = 0, reportKinds = 0, reportLinesShown = 0;
  std::vector<std::string> failures;  // the first few problems found
  bool Ok() const { return failures.empty(); }
};

class TraceCheck {
 public:
  TraceCheck(const Plan& plan, int controls);
  ~TraceCheck();
  // One line of the trace, without its newline.
  void Line(std::string_view text);
  // After the last line: the checks that need the whole run.
  CheckResult Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The hash of a run's trace, compared between the two runs of one seed.
uint64_t Fnv1a(uint64_t hash, std::string_view bytes);
constexpr uint64_t kFnvStart = 0xcbf29ce484222325ull;

}  // namespace tarvik::soak
