#include "window/gui.h"

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include "script/value_text.h"
#include "tarvik/qt/qt_event_loop.h"
#include "platform/text.h"
#include "window/panel_window.h"

namespace tarvik::panel {
namespace {

// Qt's platform: off-screen for a picture, so that it looks the same on every machine
// and needs no display; for the window the system's, or off-screen where there is none
// (a window nobody sees, still driven by its commands).
void ChoosePlatform(bool onScreen) {
  if (!onScreen) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::cerr << "no display: the panel's window is drawn off-screen\n";
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
}

QtMessageHandler gQtMessages = nullptr;

// The off-screen platform says for every window whose size is fixed that it cannot pass
// size hints on; with no screen there is no one to pass them to.
void QuietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message == QLatin1String("This plugin does not support propagateSizeHints()")) return;
  if (gQtMessages)
    gQtMessages(type, context, message);
  else
    std::cerr << qPrintable(qFormatLogMessage(type, context, message)) << '\n';
}

// The process's one application, for the length of a run. Qt keeps the argument count
// by reference, so it lives beside the application.
struct Application {
  explicit Application(bool onScreen) {
    ChoosePlatform(onScreen);
    gQtMessages = qInstallMessageHandler(QuietOffscreen);
    app.emplace(argc, argv);
    // The panel closes when its window does (closeEvent), not behind its back.
    QApplication::setQuitOnLastWindowClosed(false);
  }
  int argc = 1;
  char name[13] = "tarvik-panel";
  char* argv[2] = {name, nullptr};
  std::optional<QApplication> app;
};

void WritePicture(PanelWindow& window, const std::string& png) {
  const QImage image = window.Picture();
  if (image.isNull()) throw std::runtime_error(png + ": no control left on the panel to draw");
  if (!image.save(QString::fromStdString(png), "PNG"))
    throw std::runtime_error(png + ": cannot write the picture");
}

class WindowHost : public InteractiveHost {
 public:
  WindowHost(const InteractiveOptions& options, const WindowOptions& window)
      : options_(options), window_(window) {}

  EventLoop& Loop() override { return loop_; }
  void Run() override {
    if (window_.closeAfter > Millis(0)) {
      const auto ms =
          std::min<Millis::rep>(window_.closeAfter.count(), std::numeric_limits<int>::max());
      QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, [this] { loop_.Stop(); });
    }
    loop_.Run();
  }
  void Stop() override { loop_.Stop(); }

  void PanelMade(Panel& panel) override {
    view_ = std::make_unique<PanelWindow>(
        panel, PanelWindow::TitleFor(options_.designation, options_.units), [this] { Stop(); });
    if (window_.onScreen) view_->show();
  }

  void PanelClosing(Panel&) override {
    if (!window_.screenshot.empty()) {
      try {
        WritePicture(*view_, window_.screenshot);
      } catch (const std::exception& e) {
        std::cerr << PrintableText(MessageOf(e)) << '\n';
        failed_ = true;
      }
    }
    // The window goes before the controls: their teardown has no one to show it to.
    view_.reset();
  }

  bool Failed() const noexcept { return failed_; }

 private:
  const InteractiveOptions& options_;
  const WindowOptions& window_;
  qt::QtEventLoop loop_;
  std::unique_ptr<PanelWindow> view_;
  bool failed_ = false;
};

}  // namespace

int RunWindowed(InteractiveOptions options, const WindowOptions& window) {
  Application app(window.onScreen);
  WindowHost host(options, window);
  const int status = RunInteractive(options, host);
  return status == 0 && host.Failed() ? 1 : status;
}

int RunScenarioScreenshot(const ScenarioOptions& options, const std::string& png,
                          std::ostream& err) {
  Application app(false);
  ScenarioOutput output;
  // The picture is the run's output; the trace goes only where --trace says.
  output.traceToStdout = false;
  output.beforeClose = [&png](Panel& panel) {
    PanelWindow window(panel, PanelWindow::TitleFor("", {}));
    WritePicture(window, png);
  };
  return RunScenario(options, err, output);
}

}  // namespace tarvik::panel
