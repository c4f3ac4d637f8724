// A Qt Quick panel: the controls of main.qml on one glue unit at HOST:PORT on Modbus TCP
// (default 127.0.0.1:1502, where hotmelt-sim listens).
//
//   quick-panel [--device HOST:PORT] [--screenshot FILE.png]
//
// With --screenshot it draws the panel off-screen once every control is connected (at
// most 15 s), writes the picture and stops: exit 0 when all connected, 1 otherwise.
#include <tarvik/modbus/modbus_server.h>
#include <tarvik/qml/import_path.h>
#include <tarvik/qml/tarvik_control.h>
#include <tarvik/qt/qt_runtime.h>
#include <tarvik/tarvik.h>

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string device = "127.0.0.1:1502";
  QString screenshot;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--device") {
      device = argv[i + 1];
    } else if (option == "--screenshot") {
      screenshot = QString::fromLocal8Bit(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: quick-panel [--device HOST:PORT] [--screenshot FILE.png]\n");
      return 2;
    }
  }
  if (!screenshot.isEmpty()) {
    // Off-screen, with no display and no GPU.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }

  // A QApplication, not only a QGuiApplication: the controls draw their buttons with the
  // application's widget style.
  QApplication app(argc, argv);

  // The process's runtime of the controls, set up before the scene makes the first one:
  // a module whose device server is the Modbus one, and the built-in texts in English.
  static tarvik::Module module;
  static tarvik::LanguageTexts texts;
  texts.SetLanguage("en");
  // The units' log files, in a folder of the panel's own: <tmp>/tarvik-quick-panel/.
  const auto logs = std::filesystem::temp_directory_path() / "tarvik-quick-panel";
  std::filesystem::create_directories(logs);
  module.SetApplicationPath((logs / "Ocx").string());
  tarvik::modbus::ModbusConfig config;
  const auto colon = device.rfind(':');
  config.host = device.substr(0, colon);
  config.port = static_cast<uint16_t>(std::stoi(device.substr(colon + 1)));
  tarvik::modbus::RegisterModbusServer(module.Classes(), config);
  tarvik::qt::QtRuntime::Setup(module, texts);

  QQmlApplicationEngine engine;
  engine.addImportPath(tarvik::qml::ImportPath());
  engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
  if (engine.rootObjects().isEmpty()) return 1;
  if (screenshot.isEmpty()) return app.exec();

  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  const auto controls = window->findChildren<tarvik::qml::TarvikControl*>();
  auto allConnected = [&] {
    for (const auto* c : controls)
      if (c->State() != tarvik::kVerbunden) return false;
    return !controls.isEmpty();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!allConnected() && std::chrono::steady_clock::now() < deadline)
    tarvik::qt::QtRuntime::Instance().Loop().RunFor(tarvik::Millis(50));
  const bool connected = allConnected();
  if (!window->grabWindow().save(screenshot)) {
    std::fprintf(stderr, "quick-panel: cannot write %s\n", qPrintable(screenshot));
    return 1;
  }
  std::printf("%lld controls, %s; the panel drawn into %s\n", static_cast<long long>(controls.size()),
              connected ? "all connected" : "not all connected", qPrintable(screenshot));
  return connected ? 0 : 1;
}
