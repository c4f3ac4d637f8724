// A fresh load of the library for a test: a module whose log lies in a temporary
// folder, whose store counts the control's calls (and can be made to fail), whose
// messenger records the reports, whose time format is the C locale's, and whose simulated
// units (unless a test wants none) spend their time on the test's loop. Public headers
// only, so tests that link the shared library use it too.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <locale>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tarvik/runtime_error.h"
#include "tarvik/simulated_unit.h"
#include "tarvik/tarvik.h"

namespace tarvik {

struct Report {
  double number;
  std::string description;
  std::string source;
  std::string text;
  bool first;
};

class RecordingMessenger : public ErrorMessenger {
 public:
  explicit RecordingMessenger(std::vector<Report>& out) : out_(out) {}
  void ErrMessage(double number, const std::string& description, const std::string& source,
                  std::string reportText, bool first) override {
    out_.push_back({number, description, source, std::move(reportText), first});
  }

 private:
  std::vector<Report>& out_;
};

// The in-memory store, counting the control's calls; reads or writes of a name can be
// made to fail.
class CountingStore : public ProcessVariables {
 public:
  Variant WriteValue(const std::string& name, const Variant& value) override {
    ++writes;
    writeNames.push_back(name);
    if (auto it = failWrite.find(name); it != failWrite.end()) throw it->second;
    return values.WriteValue(name, value);
  }
  Variant ReadValue(const std::string& name) override {
    ++reads;
    readNames.push_back(name);
    if (onRead) onRead(name);
    if (auto it = failRead.find(name); it != failRead.end()) throw it->second;
    return values.ReadValue(name);
  }

  MemoryProcessVariables values;
  int reads = 0;
  int writes = 0;
  std::vector<std::string> readNames;
  std::vector<std::string> writeNames;
  std::map<std::string, RuntimeError> failRead, failWrite;
  // Called before every read the control makes, with the variable's name.
  std::function<void(const std::string&)> onRead;
};

struct ScratchModule {
  explicit ScratchModule(EventLoop& loop, bool withSimulatedUnits = true) {
    char pattern[] = "/tmp/tarvik-test-XXXXXX";
    tempDir = mkdtemp(pattern);
    module.SetApplicationPath(tempDir + "/Ocx");
    module.SetStoreFactory([this] {
      auto s = std::make_unique<CountingStore>();
      store = s.get();
      return s;
    });
    module.GetProcessVariables();
    module.SetMessengerFactory([this] { return std::make_shared<RecordingMessenger>(reports); });
    module.SetTimeFormat(std::locale::classic());
    if (withSimulatedUnits)
      units = RegisterSimulatedUnits(module, [&loop](Millis d) { loop.Consume(d); });
  }
  ~ScratchModule() {
    std::error_code ec;
    std::filesystem::remove_all(tempDir, ec);
  }
  ScratchModule(const ScratchModule&) = delete;
  ScratchModule& operator=(const ScratchModule&) = delete;

  // The simulated unit of a unit number (made on first use).
  SimulatedUnit& Unit(int16_t number) { return units->Unit(number); }

  std::string tempDir;
  std::vector<Report> reports;
  CountingStore* store = nullptr;
  Module module;
  std::shared_ptr<SimulatedUnits> units;  // null without simulated units
};

}  // namespace tarvik
