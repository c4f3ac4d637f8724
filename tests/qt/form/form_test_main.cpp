// One QApplication and one Qt runtime for the whole run, set up before any control. The
// simulator's port is read from the file that TARVIK_SIM_PORT_FILE names; without it
// the device server points at a port where nothing listens.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <locale>
#include <memory>

#include "form_env.h"
#include "tarvik/language_texts.h"
#include "tarvik/modbus/modbus_server.h"
#include "tarvik/qt/qt_runtime.h"

namespace tarvik::qt {

FormEnv& Env() {
  static FormEnv env;
  return env;
}

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QtRuntime::Instance().Loop().RunFor(Millis(20));
  }
  return true;
}

}  // namespace tarvik::qt

int main(int argc, char** argv) {
  using namespace tarvik;
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);

  qt::FormEnv& env = qt::Env();
  char pattern[] = "/tmp/tarvik-form-XXXXXX";
  env.tempDir = mkdtemp(pattern);
  env.module.SetApplicationPath(env.tempDir + "/Ocx");
  env.module.SetTimeFormat(std::locale::classic());
  env.module.SetMessengerFactory([&env] { return std::make_shared<RecordingMessenger>(env.reports); });
  modbus::ModbusConfig config;
  config.port = 1;
  if (const char* file = getenv("TARVIK_SIM_PORT_FILE")) {
    std::ifstream in(file);
    in >> config.port;
  }
  modbus::RegisterModbusServer(env.module.Classes(), config);
  static const LanguageTexts kTexts;
  qt::QtRuntime::Setup(env.module, kTexts);

  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(env.tempDir, ec);
  return rc;
}
