// A Qt host with one control widget whose module creates the Modbus device server for
// the unit at 127.0.0.1:PORT; it reads a broker's address with the MQTT component too.
// It runs Qt's event loop in real time until the control mirrors state 3 into the store,
// at most 5 s, then closes the widget and checks that the teardown mirrored state 0.
#include <tarvik/modbus/modbus_server.h>
#include <tarvik/mqtt/mqtt_store.h>
#include <tarvik/qt/qt_event_loop.h>
#include <tarvik/qt/tarvik_widget.h>
#include <tarvik/tarvik.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

int StateInStore(tarvik::Module& module) {
  const tarvik::Variant v =
      module.GetProcessVariables().ReadValue(tarvik::ProcessVariableName("HOST", 1, "_hm_zustand"));
  return v.IsNumeric() ? static_cast<int>(v.ToInteger()) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: full_host PORT APP-DIR\n");
    return 2;
  }
  // The store on a broker is one more component; a host reads its address as the panel does.
  const tarvik::mqtt::MqttSettings store = tarvik::mqtt::ParseStoreUrl("mqtt://127.0.0.1/plant");
  std::printf("store %s\n", tarvik::mqtt::StoreUrl(store).c_str());
  QApplication app(argc, argv);
  tarvik::qt::QtEventLoop loop;
  tarvik::LanguageTexts texts;
  tarvik::Module module;
  module.SetApplicationPath(argv[2]);
  tarvik::modbus::ModbusConfig config;
  config.port = static_cast<uint16_t>(std::atoi(argv[1]));
  tarvik::modbus::RegisterModbusServer(module.Classes(), config);

  auto widget = std::make_unique<tarvik::qt::TarvikWidget>(loop, texts, module);
  widget->show();
  widget->Init(1, 0, "HOST");
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(5);
  while (StateInStore(module) != tarvik::kVerbunden && std::chrono::steady_clock::now() < deadline)
    loop.RunFor(tarvik::Millis(50));
  const int reached = StateInStore(module);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::printf("state %d after %lld ms: %s\n", reached, static_cast<long long>(took.count()),
              widget->Control().GetSurface().KommText.Text().c_str());

  widget.reset();  // the teardown: the link closes and its thread is joined
  const int after = StateInStore(module);
  std::printf("after teardown: state %d\n", after);
  return reached == tarvik::kVerbunden && after == tarvik::kAus ? 0 : 1;
}
