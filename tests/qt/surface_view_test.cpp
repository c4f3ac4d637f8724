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
  void TextChanged(std::string_view e, const std::string&) override { view_.ElementChanged(e); }
  void FillChanged(std::string_view e, Color) override { view_.ElementChanged(e); }
  void EnabledChanged(std::string_view e, bool on) override { view_.EnabledChanged(e, on); }
  void CheckChanged(std::string_view e, bool on) override { view_.CheckChanged(e, on); }

 private:
  SurfaceView& view_;
};

class SurfaceViewTest : public ::testing::Test {
 protected:
  SurfaceViewTest() {
    control_->SetSurfaceObserver(&follow_);
    view_.SetControl(control_.get());
  }
  void Init() { control_->Init(2, 1, "M1", true); }
  QAbstractButton* Button(const char* name) const { return view_.findChild<QAbstractButton*>(name); }

  VirtualLoop loop_;
  TestModule env_{loop_};
  LanguageTexts texts_;
  BasicSite site_{loop_, texts_};
  SurfaceView view_;
  Follow follow_{view_};
  // Goes first: its teardown still tells the view.
  Tarvik::Ptr control_ = Tarvik::Create(site_, env_.module);
};

TEST_F(SurfaceViewTest, DrawsTheControlAsTheWidgetDrawsItsOwn) {
  // The same timeline on a widget of its own, in a module of its own.
  TestModule otherEnv{loop_};
  TarvikWidget widget(loop_, texts_, otherEnv.module);
  Init();
  widget.Init(2, 1, "M1");
  // Connected, Reset enabled by the start-up, and the check box marked by a click.
  loop_.RunUntil(Millis(4000));
  QTest::mouseClick(Button("Check1"), Qt::LeftButton);
  widget.Click("Check1");
  ASSERT_TRUE(control_->GetSurface().CommandReset.Enabled());
  const QImage mine = view_.grab().toImage();
  EXPECT_EQ(mine.size(), QSize(749, 76));
  EXPECT_EQ(CentrePixel(mine, SurfaceView::ElementRect("ShapeKomm")), kGreen);
  EXPECT_TRUE(Button("CommandReset")->isEnabled());
  EXPECT_TRUE(Button("Check1")->isChecked());
  EXPECT_EQ(mine, widget.grab().toImage());
}

TEST_F(SurfaceViewTest, ClicksGoToTheSurfaceOrToTheHostsHandler) {
  Init();
  loop_.RunUntil(Millis(3500));
  std::vector<std::string> handed;
  view_.SetClickHandler([&](std::string_view name) { handed.emplace_back(name); });
  QTest::mouseClick(Button("CommandReset"), Qt::LeftButton);
  EXPECT_EQ(handed, std::vector<std::string>{"CommandReset"});
  EXPECT_TRUE(control_->GetSurface().CommandReset.Enabled());  // the host has not passed it on

  view_.SetClickHandler(nullptr);
  QTest::mouseClick(Button("CommandReset"), Qt::LeftButton);
  EXPECT_FALSE(control_->GetSurface().CommandReset.Enabled());
  EXPECT_FALSE(Button("CommandReset")->isEnabled());
  EXPECT_TRUE(control_->GetSurface().TimerStart.Enabled());
}

TEST_F(SurfaceViewTest, ALetGoSurfaceIsNotTouchedWhenItsControlGoes) {
  Init();
  loop_.RunUntil(Millis(4000));
  view_.SetControl(nullptr);
  control_.reset();
  const QImage img = view_.grab().toImage();
  EXPECT_EQ(CentrePixel(img, SurfaceView::ElementRect("ShapeKomm")), kSilver);
  EXPECT_EQ(RightmostInk(img, QRect(231, 33, 515, 16)), -1);  // KommText below the buttons
  for (const char* name : {"CommandReset", "Command1", "Command2", "Command3", "Check1"})
    EXPECT_FALSE(Button(name)->isEnabled()) << name;
  QTest::mouseClick(Button("CommandReset"), Qt::LeftButton);  // disabled: nothing to reach
}

}  // namespace
}  // namespace tarvik::qt
