// A panel of two glue units drawn in Qt Designer (panel.ui), against a hotmelt-sim at
// 127.0.0.1:PORT. The log files go into the current folder. With --until-connected it
// ends as soon as both units are connected (exit 0), or after 15 s (exit 1).
#include <tarvik/modbus/modbus_server.h>
#include <tarvik/qt/qt_runtime.h>
#include <tarvik/qt/tarvik_widget.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ui_panel.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: panel_host PORT [--until-connected]\n");
    return 2;
  }
  // What the form's controls share; they must outlive the application object.
  tarvik::Module module;
  tarvik::LanguageTexts texts;
  module.SetApplicationPath((std::filesystem::current_path() / "Ocx").string());
  tarvik::modbus::ModbusConfig unit;
  unit.port = static_cast<uint16_t>(std::atoi(argv[1]));
  tarvik::modbus::RegisterModbusServer(module.Classes(), unit);

  QApplication app(argc, argv);
  // Before the form makes its first control.
  tarvik::qt::QtRuntime::Setup(module, texts);
  QWidget window;
  Ui::Panel ui;
  ui.setupUi(&window);  // each control starts with its unitNumber and designation
  window.show();

  const bool untilConnected = argc > 2 && std::strcmp(argv[2], "--until-connected") == 0;
  for (tarvik::qt::TarvikWidget* control : {ui.unit1, ui.unit2}) {
    QObject::connect(control, &tarvik::qt::TarvikWidget::stateChanged, [&, control](int state) {
      std::printf("unit %d: state %d\n", control->unitNumber(), state);
      if (untilConnected && ui.unit1->state() == 3 && ui.unit2->state() == 3) app.exit(0);
    });
    QObject::connect(control, &tarvik::qt::TarvikWidget::reportHandedOver,
                     [control](double number, const QString& source, const QString& description) {
                       std::printf("unit %d: error %g (%s) %s\n", control->unitNumber(), number,
                                   qPrintable(source), qPrintable(description));
                     });
  }
  if (untilConnected) QTimer::singleShot(15000, &app, [&app] { app.exit(1); });
  return app.exec();
}
