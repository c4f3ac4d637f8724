// What the form tests share: the one Qt runtime of the process, set up before the first
// control with a module whose device server is a hotmelt-sim (the fixture's, when the
// test runs with one), whose log lies in a temporary folder and whose messenger records
// the reports.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/scratch_module.h"
#include "tarvik/module.h"

namespace tarvik::qt {

struct FormEnv {
  Module module;
  std::vector<Report> reports;
  std::string tempDir;
};

FormEnv& Env();

// Runs the runtime's loop in real time until `done`, at most `limit`; whether it came.
bool RunUntil(const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tarvik::qt
