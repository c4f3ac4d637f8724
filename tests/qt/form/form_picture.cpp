// Draws the pictures of the form section of docs/embedding.md.
//   form_picture form FILE.png
//     the example's form (tests/package/designer/panel.ui) with both controls connected to
//     the built-in simulated units, drawn off-screen;
//   form_picture screen FILE.png
//     the whole screen of an X server, once something shows on it and it has stayed
//     unchanged for a second (Qt Designer under Xvfb, scripts/designer_picture.sh).
// Each waits at most 30 s for what it draws and exits 1 if it did not come.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tarvik/qt/qt_runtime.h"
#include "tarvik/qt/tarvik_widget.h"
#include "tarvik/simulated_unit.h"
#include "ui_panel.h"

namespace {

using tarvik::qt::QtRuntime;

int DrawForm(const char* file) {
  tarvik::Module module;
  tarvik::LanguageTexts texts;
  module.SetApplicationPath((std::filesystem::temp_directory_path() / "tarvik-form-picture").string());
  auto units = tarvik::RegisterSimulatedUnits(module, [](tarvik::Millis d) {
    QtRuntime::Instance().Loop().Consume(d);
  });
  QtRuntime::Setup(module, texts);
  QWidget window;
  Ui::Panel ui;
  ui.setupUi(&window);
  window.show();
  // Connected, and the tick after it has written the status line.
  auto shown = [&] {
    for (tarvik::qt::TarvikWidget* w : {ui.unit1, ui.unit2})
      if (w->state() != tarvik::kVerbunden || w->communicationText().startsWith("Verbindungsaufbau"))
        return false;
    return true;
  };
  QElapsedTimer clock;
  clock.start();
  while (!shown()) {
    if (clock.elapsed() > 30000) return 1;
    QtRuntime::Instance().Loop().RunFor(tarvik::Millis(20));
  }
  return window.grab().save(QString::fromLocal8Bit(file)) ? 0 : 1;
}

int DrawScreen(QApplication& app, const char* file) {
  QScreen* screen = QGuiApplication::primaryScreen();
  QElapsedTimer clock, still;
  clock.start();
  QImage last;
  while (clock.elapsed() < 30000) {
    app.processEvents();
    const QImage now = screen->grabWindow(0).toImage();
    // The window shows once the screen holds anything but the server's black.
    const bool blank = now.isNull() || now.pixelColor(now.width() / 2, now.height() / 2) == Qt::black;
    if (!blank && now == last) {
      if (still.elapsed() >= 1000) return now.save(QString::fromLocal8Bit(file)) ? 0 : 1;
    } else {
      last = now;
      still.start();
    }
    QThread::msleep(100);
  }
  std::fprintf(stderr, "form_picture: the screen did not settle\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "form") == 0) return DrawForm(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "screen") == 0) return DrawScreen(app, argv[2]);
  std::fprintf(stderr, "usage: form_picture form FILE.png | screen FILE.png\n");
  return 2;
}
