// The panel's window: a view per control that follows the panel's controls as they come
// and go, clicks that reach the control through the panel, and the panel program drawing
// a scenario's end into a PNG and running its window from a pipe.
#include "window/panel_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "panel/scenario.h"
#include "tarvik/qt/surface_view.h"
#include "widget_fixture.h"

namespace tarvik::panel {
namespace {

using qt::SurfaceView;

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/tarvik-panel-window-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

class PanelWindowTest : public ::testing::Test {
 protected:
  PanelWindowTest() { panel.add("1"); }

  void run(const std::string& line) {
    auto c = ParseCommand(line, Dialect::Scenario);
    ASSERT_TRUE(c) << line;
    RunCommand(*c, loop, panel);
  }
  PanelSetup setup() const {
    PanelSetup s;
    s.appDir = dir.path + "/Ocx";
    return s;
  }
  SurfaceView* view(const char* name) { return window->findChild<SurfaceView*>(name); }
  QAbstractButton* button(const char* control, const char* name) {
    return view(control)->findChild<QAbstractButton*>(name);
  }

  TempDir dir;
  VirtualLoop loop{std::chrono::hours(8)};
  std::ostringstream trace;
  Tracer tracer{loop, &trace};
  Panel panel{loop, tracer, setup()};
  // Goes before the panel, whose end destroys the controls still there.
  std::unique_ptr<PanelWindow> window = std::make_unique<PanelWindow>(panel, "Tarvik panel");
};

TEST_F(PanelWindowTest, AViewPerControlFollowsItsSurfaceAndTakesClicksForIt) {
  run("init 1 0 M1");
  run("new 2");  // made after the window: it gets a view too
  run("init 2 0 M1");
  ASSERT_NE(view("2"), nullptr);
  EXPECT_FALSE(button("2", "CommandReset")->isEnabled());
  run("wait 3500ms");
  // Only the panel's observer tells the views that the start-up enabled Reset.
  EXPECT_TRUE(button("1", "CommandReset")->isEnabled());
  EXPECT_TRUE(button("2", "CommandReset")->isEnabled());
  const QImage both = window->render();
  EXPECT_EQ(both.size(), QSize(749, 152));
  const QRect lamp = SurfaceView::ElementRect("ShapeKomm");
  EXPECT_EQ(qt::CentrePixel(both, lamp), qt::kYellow);
  EXPECT_EQ(qt::CentrePixel(both, lamp.translated(0, 76)), qt::kYellow);

  // The operator clicks Reset on the second control: the click is that control's in the
  // trace, as the click command's is, and the first control is left alone.
  QTest::mouseClick(button("2", "CommandReset"), Qt::LeftButton);
  EXPECT_FALSE(button("2", "CommandReset")->isEnabled());
  EXPECT_TRUE(button("1", "CommandReset")->isEnabled());
  tracer.flush();
  EXPECT_NE(
      trace.str().find(R"({"t":3500,"c":"2","ev":"enabled","name":"CommandReset","value":false})"),
      std::string::npos)
      << trace.str();
}

TEST_F(PanelWindowTest, ADestroyedControlLeavesThePictureAndItsViewLetsGoOfIt) {
  run("init 1 0 M1");
  run("new 2");
  run("init 2 0 M1");
  run("wait 4s");
  run("use 1");
  run("destroy");
  EXPECT_EQ(view("1")->surface(), nullptr);
  EXPECT_TRUE(view("1")->isHidden());
  run("wait 2s");
  const QImage rest = window->render();
  ASSERT_EQ(rest.size(), QSize(749, 76));
  EXPECT_EQ(qt::CentrePixel(rest, SurfaceView::ElementRect("ShapeKomm")), qt::kGreen);
}

// The control is destroyed by an event that runs inside the yield of its Init; Init goes
// on to its end on the control the library keeps until then, and nothing of it may reach
// the view any more.
TEST_F(PanelWindowTest, DestroyedInsideTheYieldOfInitTheViewIsLetGoAtOnce) {
  loop.post([this] { run("destroy"); });
  run("init 1 0 M1");
  EXPECT_EQ(view("1")->surface(), nullptr);
  EXPECT_TRUE(window->render().isNull());  // no control left to draw
  run("wait 5s");
}

// The panel program, as the docs and a user run it.
class PanelProgramTest : public ::testing::Test {
 protected:
  // Runs the panel with `args` and `input` on its standard input; false if it did not
  // end within `seconds`.
  bool runPanel(const QStringList& args, const QByteArray& input, int seconds) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(TARVIK_PANEL_EXE,
                  args + QStringList{"--app-dir", QString::fromStdString(dir.path + "/Ocx")});
    if (!process.waitForStarted()) return false;
    process.write(input);
    process.closeWriteChannel();
    return process.waitForFinished(seconds * 1000);
  }

  TempDir dir;
  QProcess process;
};

TEST_F(PanelProgramTest, DrawsTheEndOfAScenarioIntoAPictureOfTheSurfacesSize) {
  const QString png = QString::fromStdString(dir.path + "/connected.png");
  ASSERT_TRUE(runPanel({"--virtual", "--script", TARVIK_SOURCE_DIR "/docs/screens/connected.scn",
                        "--screenshot", png},
                       {}, 30));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  EXPECT_TRUE(process.readAllStandardOutput().isEmpty());  // no trace without --trace
  const QImage image(png);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(749, 76));
  EXPECT_EQ(qt::CentrePixel(image, SurfaceView::ElementRect("ShapeKomm")), qt::kGreen);

  ASSERT_TRUE(runPanel({"--virtual", "--script", TARVIK_SOURCE_DIR "/docs/screens/connected.scn",
                        "--screenshot", QString::fromStdString(dir.path + "/no/such/dir.png")},
                       {}, 30));
  EXPECT_EQ(process.exitCode(), 1);
}

TEST_F(PanelProgramTest, TheWindowRunsOnCommandsFromAPipeAndQuits) {
  ASSERT_TRUE(runPanel({"--gui"}, "wait 2s\nquit\n", 20));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  EXPECT_TRUE(process.readAllStandardOutput().contains("panel closed"));
}

}  // namespace
}  // namespace tarvik::panel
