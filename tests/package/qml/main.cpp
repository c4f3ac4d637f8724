// A Qt host that makes one TarvikControl from QML text, the module Tarvik found on the
// installed import path, on a runtime whose module creates the Modbus device server for
// the unit at 127.0.0.1:PORT. It runs Qt's event loop until the item's `state` is 3, at
// most 10 s, then destroys the item and checks that the teardown mirrored state 0.
#include <tarvik/modbus/modbus_server.h>
#include <tarvik/qml/import_path.h>
#include <tarvik/qt/qt_runtime.h>
#include <tarvik/tarvik.h>

#include <QApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qml_host PORT APP-DIR\n");
    return 2;
  }
  QApplication app(argc, argv);
  static tarvik::Module module;
  static tarvik::LanguageTexts texts;
  module.SetApplicationPath(argv[2]);
  tarvik::modbus::ModbusConfig config;
  config.port = static_cast<uint16_t>(std::atoi(argv[1]));
  tarvik::modbus::RegisterModbusServer(module.Classes(), config);
  tarvik::qt::QtRuntime::Setup(module, texts);

  QQmlEngine engine;
  engine.addImportPath(tarvik::qml::ImportPath());
  std::printf("import path %s\n", qPrintable(tarvik::qml::ImportPath()));
  QQmlComponent component(&engine);
  component.setData(
      "import Tarvik\nTarvikControl { unitNumber: 1; machineIndex: 0; designation: \"HOST\" }",
      QUrl());
  std::unique_ptr<QObject> item(component.create());
  if (!item) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (item->property("state").toInt() != tarvik::kVerbunden &&
         std::chrono::steady_clock::now() < deadline)
    tarvik::qt::QtRuntime::Instance().Loop().RunFor(tarvik::Millis(50));
  const int reached = item->property("state").toInt();
  std::printf("state %d: %s\n", reached, qPrintable(item->property("communicationText").toString()));

  item.reset();  // the teardown: the link closes and its thread is joined
  const tarvik::Variant after =
      module.GetProcessVariables().ReadValue(tarvik::ProcessVariableName("HOST", 1, "_hm_zustand"));
  std::printf("after teardown: state %lld\n", static_cast<long long>(after.ToInteger()));
  return reached == tarvik::kVerbunden && after.ToInteger() == tarvik::kAus ? 0 : 1;
}
