// The Qt Quick tests share one QApplication (the buttons are drawn with its style) and one
// Qt runtime of the controls, set up before the first control: its module creates the
// Modbus device server for the hotmelt-sim at 127.0.0.1:$TARVIK_SIM_PORT, and keeps the
// log files in $TARVIK_QUICK_APP_DIR.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>

#include "tarvik/modbus/modbus_server.h"
#include "tarvik/qt/qt_runtime.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* port = std::getenv("TARVIK_SIM_PORT");
  const char* appDir = std::getenv("TARVIK_QUICK_APP_DIR");
  if (!port || !appDir) {
    std::fprintf(stderr, "quick_tests: TARVIK_SIM_PORT and TARVIK_QUICK_APP_DIR must be set\n");
    return 2;
  }
  QApplication app(argc, argv);
  static tarvik::Module module;
  static tarvik::LanguageTexts texts;
  // Fresh, so that the log files in it are this run's.
  std::filesystem::remove_all(appDir);
  std::filesystem::create_directories(appDir);
  module.SetApplicationPath(std::string(appDir) + "/Ocx");
  tarvik::modbus::ModbusConfig config;
  config.port = static_cast<uint16_t>(std::atoi(port));
  tarvik::modbus::RegisterModbusServer(module.Classes(), config);
  tarvik::qt::QtRuntime::Setup(module, texts);
  return RUN_ALL_TESTS();
}
