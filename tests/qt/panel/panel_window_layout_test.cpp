// The window of a panel of many units: it stays on the screen and scrolls, every unit
// can be brought into sight, each view lies in a frame under its unit's heading, and
// the units below a destroyed one move up.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "panel/scenario.h"
#include "tarvik/qt/surface_view.h"
#include "widget_fixture.h"
#include "window/panel_window.h"

namespace tarvik::panel {
namespace {

using qt::SurfaceView;

class PanelWindowLayoutTest : public ::testing::Test {
 protected:
  PanelWindowLayoutTest() {
    char pattern[] = "/tmp/tarvik-panel-layout-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~PanelWindowLayoutTest() override {
    window_.reset();
    panel_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A panel of `count` controls named 1, 2, ... (made, not Init'ed) in a shown window,
  // once the window has fitted itself to them.
  void MakePanel(int count) {
    PanelSetup setup;
    setup.appDir = dir_ + "/Ocx";
    panel_ = std::make_unique<Panel>(loop_, tracer_, setup);
    window_ = std::make_unique<PanelWindow>(*panel_, "Tarvik panel");
    // The layout is all these tests look at. Qt paints a tall scroll bar in bands on a
    // thread pool of its own, whose locks ThreadSanitizer cannot see in a Qt built
    // without it.
    window_->setUpdatesEnabled(false);
    for (int i = 1; i <= count; ++i) panel_->Add(std::to_string(i));
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ColumnHeight() >= Bottom(View(count)); }, 5000));
  }
  SurfaceView* View(int n) { return window_->findChild<SurfaceView*>(QString::number(n)); }
  int ColumnHeight() { return window_->ScrollArea()->widget()->height(); }
  static int Bottom(const QWidget* w) { return w->geometry().bottom() + 1; }
  // Whether all of `view` lies in the scrolled area's visible part.
  bool InSight(const SurfaceView* view) {
    const QWidget* viewport = window_->ScrollArea()->viewport();
    const QRect r(view->mapTo(viewport, QPoint(0, 0)), view->size());
    return viewport->rect().contains(r);
  }

  std::string dir_;
  VirtualLoop loop_{std::chrono::hours(8)};
  Tracer tracer_{loop_, nullptr};
  std::unique_ptr<Panel> panel_;
  std::unique_ptr<PanelWindow> window_;  // goes before the panel
};

TEST_F(PanelWindowLayoutTest, TwentyUnitsStayOnTheScreenAndEachCanBeScrolledIntoSight) {
  MakePanel(20);
  const QRect screen = window_->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(window_->frameGeometry()))
      << "window " << window_->frameGeometry().height() << " px high on " << screen.height();
  EXPECT_GT(window_->ScrollArea()->verticalScrollBar()->maximum(), 0);
  EXPECT_FALSE(InSight(View(20)));
  for (int n : {20, 1, 14, 7}) {
    window_->ShowView(*View(n));
    EXPECT_TRUE(InSight(View(n))) << "unit " << n;
  }
  // Apart: each view below the one before it, with room for its heading between them.
  for (int n = 1; n < 20; ++n) EXPECT_GT(View(n + 1)->y(), Bottom(View(n)) + 10) << n;
}

TEST_F(PanelWindowLayoutTest, AThousandUnitsReachPastTheWindowSystemsCoordinates) {
  MakePanel(1000);
  EXPECT_GT(ColumnHeight(), 32767);
  EXPECT_TRUE(window_->screen()->availableGeometry().contains(window_->frameGeometry()));
  window_->ShowView(*View(1000));
  EXPECT_TRUE(InSight(View(1000)));
}

TEST_F(PanelWindowLayoutTest, TheUnitsBelowADestroyedOneMoveUpIntoItsPlace) {
  MakePanel(3);
  const int secondAt = View(2)->y();
  const int height = ColumnHeight();
  RunCommand(*ParseCommand("use 2", Dialect::Scenario), loop_, *panel_);
  RunCommand(*ParseCommand("destroy", Dialect::Scenario), loop_, *panel_);
  EXPECT_TRUE(View(2)->isHidden());
  EXPECT_EQ(View(3)->y(), secondAt);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ColumnHeight() < height; }, 5000));
  EXPECT_EQ(ColumnHeight(), Bottom(View(3)) + 1);  // the frame's bottom line
}

TEST(PanelWindowHeading, NamesTheUnitOfEachControl) {
  struct Case {
    const char* name;
    int16_t number;
    const char* heading;
  };
  const Case cases[] = {
      {"5", 5, "Unit 5"},             // --units: named after its unit
      {"c2", 2, "c2 \u2013 unit 2"},  // a scenario's own name
      {"3", 7, "3 \u2013 unit 7"},    // a number that is not its unit's
      {"c2", 0, "c2"},                // before Init
  };
  for (const Case& c : cases)
    EXPECT_EQ(PanelWindow::HeadingFor(c.name, c.number).toStdString(), c.heading) << c.name;
}

}  // namespace
}  // namespace tarvik::panel
