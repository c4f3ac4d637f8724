// A view of a control that the host keeps itself: it draws what the host's own widget
// draws, follows what the host tells it, hands clicks on, and once it has let go of the
// surface, the control can go without the view touching it again.
#include "tarvik/qt/surface_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "tarvik/qt/tarvik_widget.h"
#include "widget_fixture.h"

namespace tarvik::qt {
namespace {

// What a host does with its own observer slot: hands every change on to the view.
class Follow : public SurfaceObserver {
 public:
  explicit Follow(SurfaceView& view) : view_(view) {}
  void textChanged(std::string_view e, const std::string&) override { view_.elementChanged(e); }
  void fillChanged(std::string_view e, Color) override { view_.elementChanged(e); }
  void enabledChanged(std::string_view e, bool on) override { view_.enabledChanged(e, on); }
  void checkChanged(std::string_view e, bool on) override { view_.checkChanged(e, on); }

 private:
  SurfaceView& view_;
};

class SurfaceViewTest : public ::testing::Test {
 protected:
  SurfaceViewTest() {
    control->setSurfaceObserver(&follow);
    view.setControl(control.get());
  }
  void init() { control->Init(2, 1, "M1", true); }
  QAbstractButton* button(const char* name) const { return view.findChild<QAbstractButton*>(name); }

  VirtualLoop loop;
  TestModule env{loop};
  LanguageTexts texts;
  BasicSite site{loop, texts};
  SurfaceView view;
  Follow follow{view};
  // Goes first: its teardown still tells the view.
  Tarvik::Ptr control = Tarvik::Create(site, env.module);
};

TEST_F(SurfaceViewTest, DrawsTheControlAsTheWidgetDrawsItsOwn) {
  // The same timeline on a widget of its own, in a module of its own.
  TestModule otherEnv{loop};
  TarvikWidget widget(loop, texts, otherEnv.module);
  init();
  widget.Init(2, 1, "M1");
  // Connected, Reset enabled by the start-up, and the check box marked by a click.
  loop.runUntil(Millis(4000));
  QTest::mouseClick(button("Check1"), Qt::LeftButton);
  widget.click("Check1");
  ASSERT_TRUE(control->surface().CommandReset.Enabled());
  const QImage mine = view.grab().toImage();
  EXPECT_EQ(mine.size(), QSize(749, 76));
  EXPECT_EQ(CentrePixel(mine, SurfaceView::ElementRect("ShapeKomm")), kGreen);
  EXPECT_TRUE(button("CommandReset")->isEnabled());
  EXPECT_TRUE(button("Check1")->isChecked());
  EXPECT_EQ(mine, widget.grab().toImage());
}

TEST_F(SurfaceViewTest, ClicksGoToTheSurfaceOrToTheHostsHandler) {
  init();
  loop.runUntil(Millis(3500));
  std::vector<std::string> handed;
  view.setClickHandler([&](std::string_view name) { handed.emplace_back(name); });
  QTest::mouseClick(button("CommandReset"), Qt::LeftButton);
  EXPECT_EQ(handed, std::vector<std::string>{"CommandReset"});
  EXPECT_TRUE(control->surface().CommandReset.Enabled());  // the host has not passed it on

  view.setClickHandler(nullptr);
  QTest::mouseClick(button("CommandReset"), Qt::LeftButton);
  EXPECT_FALSE(control->surface().CommandReset.Enabled());
  EXPECT_FALSE(button("CommandReset")->isEnabled());
  EXPECT_TRUE(control->surface().TimerStart.Enabled());
}

TEST_F(SurfaceViewTest, ALetGoSurfaceIsNotTouchedWhenItsControlGoes) {
  init();
  loop.runUntil(Millis(4000));
  view.setControl(nullptr);
  control.reset();
  const QImage img = view.grab().toImage();
  EXPECT_EQ(CentrePixel(img, SurfaceView::ElementRect("ShapeKomm")), kSilver);
  EXPECT_EQ(RightmostInk(img, QRect(231, 33, 515, 16)), -1);  // KommText below the buttons
  for (const char* name : {"CommandReset", "Command1", "Command2", "Command3", "Check1"})
    EXPECT_FALSE(button(name)->isEnabled()) << name;
  QTest::mouseClick(button("CommandReset"), Qt::LeftButton);  // disabled: nothing to reach
}

}  // namespace
}  // namespace tarvik::qt
