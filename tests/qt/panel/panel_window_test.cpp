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
  PanelWindowTest() { panel_.Add("1"); }

  void Run(const std::string& line) {
    auto c = ParseCommand(line, Dialect::Scenario);
    ASSERT_TRUE(c) << line;
    RunCommand(*c, loop_, panel_);
  }
  PanelSetup MakeSetup() const {
    PanelSetup s;
    s.appDir = dir_.path + "/Ocx";
    return s;
  }
  SurfaceView* View(const char* name) { return window_->findChild<SurfaceView*>(name); }
  QAbstractButton* Button(const char* control, const char* name) {
    return View(control)->findChild<QAbstractButton*>(name);
  }

  TempDir dir_;
  VirtualLoop loop_{std::chrono::hours(8)};
  std::ostringstream trace_;
  Tracer tracer_{loop_, &trace_};
  Panel panel_{loop_, tracer_, MakeSetup()};
  // Goes before the panel, whose end destroys the controls still there.
  std::unique_ptr<PanelWindow> window_ = std::make_unique<PanelWindow>(panel_, "Tarvik panel");
};

TEST_F(PanelWindowTest, AViewPerControlFollowsItsSurfaceAndTakesClicksForIt) {
  Run("init 1 0 M1");
  Run("new 2");  // made after the window: it gets a view too
  Run("init 2 0 M1");
  ASSERT_NE(View("2"), nullptr);
  EXPECT_FALSE(Button("2", "CommandReset")->isEnabled());
  Run("wait 3500ms");
  // Only the panel's observer tells the views that the start-up enabled Reset.
  EXPECT_TRUE(Button("1", "CommandReset")->isEnabled());
  EXPECT_TRUE(Button("2", "CommandReset")->isEnabled());
  const QImage both = window_->Picture();
  EXPECT_EQ(both.size(), QSize(749, 152));
  const QRect lamp = SurfaceView::ElementRect("ShapeKomm");
  EXPECT_EQ(qt::CentrePixel(both, lamp), qt::kYellow);
  EXPECT_EQ(qt::CentrePixel(both, lamp.translated(0, 76)), qt::kYellow);

  // The operator clicks Reset on the second control: the click is that control's in the
  // trace, as the click command's is, and the first control is left alone.
  QTest::mouseClick(Button("2", "CommandReset"), Qt::LeftButton);
  EXPECT_FALSE(Button("2", "CommandReset")->isEnabled());
  EXPECT_TRUE(Button("1", "CommandReset")->isEnabled());
  tracer_.Flush();
  EXPECT_NE(
      trace_.str().find(R"({"t":3500,"c":"2","ev":"enabled","name":"CommandReset","value":false})"),
      std::string::npos)
      << trace_.str();
}

TEST_F(PanelWindowTest, ADestroyedControlLeavesThePictureAndItsViewLetsGoOfIt) {
  Run("init 1 0 M1");
  Run("new 2");
  Run("init 2 0 M1");
  Run("wait 4s");
  Run("use 1");
  Run("destroy");
  EXPECT_EQ(View("1")->GetSurface(), nullptr);
  EXPECT_TRUE(View("1")->isHidden());
  Run("wait 2s");
  const QImage rest = window_->Picture();
  ASSERT_EQ(rest.size(), QSize(749, 76));
  EXPECT_EQ(qt::CentrePixel(rest, SurfaceView::ElementRect("ShapeKomm")), qt::kGreen);
}

// The control is destroyed by an event that runs inside the yield of its Init; Init goes
// on to its end on the control the library keeps until then, and nothing of it may reach
// the view any more.
TEST_F(PanelWindowTest, DestroyedInsideTheYieldOfInitTheViewIsLetGoAtOnce) {
  loop_.Post([this] { Run("destroy"); });
  Run("init 1 0 M1");
  EXPECT_EQ(View("1")->GetSurface(), nullptr);
  EXPECT_TRUE(window_->Picture().isNull());  // no control left to draw
  Run("wait 5s");
}

// The panel program, as the docs and a user run it.
class PanelProgramTest : public ::testing::Test {
 protected:
  // Runs the panel with `args` and `input` on its standard input; false if it did not
  // end within `seconds`.
  bool RunPanel(const QStringList& args, const QByteArray& input, int seconds) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process_.setProcessEnvironment(env);
    process_.start(TARVIK_PANEL_EXE,
                  args + QStringList{"--app-dir", QString::fromStdString(dir_.path + "/Ocx")});
    if (!process_.waitForStarted()) return false;
    process_.write(input);
    process_.closeWriteChannel();
    return process_.waitForFinished(seconds * 1000);
  }

  TempDir dir_;
  QProcess process_;
};

TEST_F(PanelProgramTest, DrawsTheEndOfAScenarioIntoAPictureOfTheSurfacesSize) {
  const QString png = QString::fromStdString(dir_.path + "/connected.png");
  ASSERT_TRUE(RunPanel({"--virtual", "--script", TARVIK_SOURCE_DIR "/docs/screens/connected.scn",
                        "--screenshot", png},
                       {}, 30));
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process_.exitCode(), 0) << process_.readAllStandardError().toStdString();
  EXPECT_TRUE(process_.readAllStandardOutput().isEmpty());  // no trace without --trace
  const QImage image(png);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(749, 76));
  EXPECT_EQ(qt::CentrePixel(image, SurfaceView::ElementRect("ShapeKomm")), qt::kGreen);

  ASSERT_TRUE(RunPanel({"--virtual", "--script", TARVIK_SOURCE_DIR "/docs/screens/connected.scn",
                        "--screenshot", QString::fromStdString(dir_.path + "/no/such/dir.png")},
                       {}, 30));
  EXPECT_EQ(process_.exitCode(), 1);
}

TEST_F(PanelProgramTest, TheWindowRunsOnCommandsFromAPipeAndQuits) {
  ASSERT_TRUE(RunPanel({"--gui"}, "wait 2s\nquit\n", 20));
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process_.exitCode(), 0) << process_.readAllStandardError().toStdString();
  EXPECT_TRUE(process_.readAllStandardOutput().contains("panel closed"));
}

}  // namespace
}  // namespace tarvik::panel
