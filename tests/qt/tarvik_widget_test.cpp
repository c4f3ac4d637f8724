// The widget on a virtual clock: what it draws where, its clicks, its height and its
// teardown. Init happens at 0 (08:00:00); the start-up at 2 s, the first tick at 3 s.
#include "tarvik/qt/tarvik_widget.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontInfo>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "tarvik/qt/qt_event_loop.h"
#include "widget_fixture.h"

namespace tarvik::qt {
namespace {

class WidgetTest : public ::testing::Test {
 protected:
  WidgetTest() : widget_(std::make_unique<TarvikWidget>(loop_, texts_, env_.module)) {}

  void Init(const std::string& designation = "M1") { widget_->Init(2, 1, designation); }
  void At(int64_t ms) { loop_.RunUntil(Millis(ms)); }
  QImage Image() const { return widget_->grab().toImage(); }
  QAbstractButton* Button(const char* name) const {
    return widget_->findChild<QAbstractButton*>(name);
  }
  QColor Lamp() const { return CentrePixel(Image(), TarvikWidget::ElementRect("ShapeKomm")); }

  VirtualLoop loop_;
  TestModule env_{loop_};
  LanguageTexts texts_;
  std::unique_ptr<TarvikWidget> widget_;
};

TEST_F(WidgetTest, ComesUpAtTheSurfaceSizeInItsBackColourWithTheLampBlack) {
  const QImage img = Image();
  ASSERT_EQ(img.size(), QSize(749, 76));
  for (QPoint p : {QPoint(0, 0), QPoint(748, 0), QPoint(0, 75), QPoint(748, 75), QPoint(600, 3)})
    EXPECT_EQ(img.pixelColor(p), kSilver) << p.x() << "," << p.y();
  EXPECT_EQ(Lamp(), kBlack);
  // The captions show the texts of their keys from the start, each at its label's left.
  EXPECT_EQ(widget_->Control().GetSurface().KommBeschriftung.Text(), "Kommunikation");
  const int captionLeft = LeftmostInk(img, QRect(21, 33, 210, 17));
  EXPECT_GE(captionLeft, 22);
  EXPECT_LE(captionLeft, 24);
  EXPECT_EQ(RightmostInk(img, QRect(231, 33, 515, 16)), -1);  // KommText is empty

  EXPECT_FALSE(Button("CommandReset")->isEnabled());
  for (const char* name : {"Command1", "Command2", "Command3", "Check1"})
    EXPECT_TRUE(Button(name)->isEnabled()) << name;
  EXPECT_EQ(Button("Check1")->text(), "20 mal ");
  EXPECT_FALSE(Button("Check1")->isChecked());
}

TEST_F(WidgetTest, ButtonsAndTheCheckBoxLieAtTheirGeometryAboveTheTextsTheyCover) {
  Init();
  At(4000);  // the heading and both text lines are written
  const QImage img = Image();
  for (const ElementDef& def : SurfaceLayout()) {
    if (def.kind != ElementKind::PushButton && def.kind != ElementKind::CheckBox) continue;
    QAbstractButton* b = Button(def.name.data());
    ASSERT_NE(b, nullptr) << def.name;
    EXPECT_EQ(b->geometry(),
              QRect(def.left / 15, def.top / 15, def.width / 15, def.height / 15))
        << def.name;
    // Nothing of the labels below shows through: the surface shows the element alone.
    EXPECT_EQ(img.copy(b->geometry()), b->grab().toImage().convertToFormat(img.format()))
        << def.name;
  }
  // The first element defined lies on top of the widget's children.
  EXPECT_EQ(widget_->children().back(), Button("Check1"));
}

TEST_F(WidgetTest, TheHeadingEndsAtItsRightEdgeOf11190Twips) {
  // A heading wider than its label, of solid blocks, so that it inks up to the edge.
  std::string blocks;
  for (int i = 0; i < 40; ++i) blocks += "\u2588";
  Init(blocks);
  Button("CommandReset")->hide();  // it covers the heading's right end
  const QImage img = Image();
  const QRect heading = TarvikWidget::ElementRect("Überschrift");
  EXPECT_EQ(heading.left() + heading.width(), 11190 / 15);
  const QRect band(0, heading.top(), img.width(), heading.height());
  EXPECT_GE(RightmostInk(img, band), 11190 / 15 - 2);
  EXPECT_LT(RightmostInk(img, band), 11190 / 15);
  EXPECT_LE(LeftmostInk(img, band), 45 / 15 + 2);
}

struct LampRow {
  const char* name;
  bool unitAnswers;
  int64_t at;
  QColor colour;
};

class LampTest : public WidgetTest, public ::testing::WithParamInterface<LampRow> {};

TEST_P(LampTest, CentrePixelShowsTheStateColour) {
  if (!GetParam().unitAnswers) env_.Unit(2).Down();
  Init();
  At(GetParam().at);
  EXPECT_EQ(Lamp(), GetParam().colour);
}

INSTANTIATE_TEST_SUITE_P(States, LampTest,
                         ::testing::Values(LampRow{"AfterInit", true, 2999, kBlack},
                                           LampRow{"Aufbau", true, 3000, kYellow},
                                           LampRow{"Verbunden", true, 4000, kGreen},
                                           LampRow{"GestoertAfterTenAttempts", false, 14000,
                                                   kDarkRed}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WidgetTest, TheTextLinesAreDrawnAtTheirLabels) {
  Init();
  At(4000);
  const QImage img = Image();
  // Below the three push buttons that reach into the communication line and above the
  // check box that reaches into it from below.
  const int statusLeft = LeftmostInk(img, QRect(227, 33, 519, 16));
  EXPECT_GE(statusLeft, 3465 / 15);
  EXPECT_LE(statusLeft, 3465 / 15 + 2);
}

TEST_F(WidgetTest, ResetTakesClicksOnlyWhileEnabledAndTheOtherButtonsChangeNothing) {
  Init();
  QTest::mouseClick(Button("CommandReset"), Qt::LeftButton);  // disabled before the start-up
  EXPECT_EQ(widget_->Control().State().KommZustand, kAus);
  At(3500);
  ASSERT_TRUE(Button("CommandReset")->isEnabled());

  const TarvikState before = widget_->Control().State();
  for (const char* name : {"Command1", "Command2", "Command3", "Check1"})
    QTest::mouseClick(Button(name), Qt::LeftButton);
  const TarvikState& after = widget_->Control().State();
  EXPECT_EQ(after.KommZustand, before.KommZustand);
  EXPECT_EQ(after.AufbauVersuche, before.AufbauVersuche);
  EXPECT_EQ(after.Restzeit, before.Restzeit);
  EXPECT_FALSE(widget_->Control().GetSurface().TimerStart.Enabled());
  // The check box toggles its own mark, in the model and on the screen alike.
  EXPECT_TRUE(widget_->Control().GetSurface().Check1.Checked());
  EXPECT_TRUE(Button("Check1")->isChecked());
  QTest::mouseClick(Button("Check1"), Qt::LeftButton);
  EXPECT_FALSE(widget_->Control().GetSurface().Check1.Checked());
  EXPECT_FALSE(Button("Check1")->isChecked());

  QTest::mouseClick(Button("CommandReset"), Qt::LeftButton);
  EXPECT_FALSE(widget_->Control().GetSurface().CommandReset.Enabled());
  EXPECT_FALSE(Button("CommandReset")->isEnabled());
  EXPECT_TRUE(widget_->Control().GetSurface().TimerStart.Enabled());
  At(5500);  // the new start-up, 2000 ms after the click, enables it again
  EXPECT_TRUE(Button("CommandReset")->isEnabled());
  EXPECT_TRUE(env_.reports.empty());
}

TEST_F(WidgetTest, TheHeightAtInitIsTheWidgetsInTwips) {
  widget_->resize(749, 100);
  Init();
  widget_->resize(749, 50);
  EXPECT_EQ(widget_->AbsoluteHoehe(), 1500);
}

TEST_F(WidgetTest, LabelsAskForTheirFamilyBoldAtTheirPointSizes) {
  for (double points : {9.75, 14.25}) {
    const QFont f = TarvikWidget::LabelQFont(points);
    EXPECT_EQ(f.family(), "Lucida Sans Unicode");
    EXPECT_EQ(f.weight(), 700);
    EXPECT_DOUBLE_EQ(f.pointSizeF(), points);
    EXPECT_FALSE(f.italic() || f.underline() || f.strikeOut());
    EXPECT_TRUE(QFontInfo(f).bold());  // also in the face that stands in for it
  }
}

TEST_F(WidgetTest, DestroyingTheWidgetTearsTheControlDown) {
  Init();
  At(4000);
  ASSERT_EQ(env_.Pv("_hm_zustand").ToInteger(), kVerbunden);
  widget_.reset();
  EXPECT_EQ(env_.Pv("_hm_zustand").ToInteger(), 0);
  EXPECT_EQ(loop_.ActiveTimers(), 0u);
  At(60000);  // nothing runs any more
  EXPECT_EQ(env_.Pv("_hm_zustand").ToInteger(), 0);
  EXPECT_TRUE(env_.reports.empty());
}

// The widget is destroyed by an event that runs inside a yield of one of the control's
// handlers; the handler goes on to its end on the site the widget left behind.
TEST_F(WidgetTest, DestroyedInsideTheYieldOfInitTheControlFinishesInit) {
  loop_.Post([this] { widget_.reset(); });
  Init();
  EXPECT_EQ(widget_, nullptr);
  EXPECT_EQ(env_.Pv("_hm_zustand").ToInteger(), 0);
  // Step 10 still ran after the yield; step 11 did not switch the start-up timer on.
  EXPECT_TRUE(env_.LastLogLine().ends_with("Tarvik.InitLet A False 2000")) << env_.LastLogLine();
  EXPECT_EQ(loop_.ActiveTimers(), 0u);
  EXPECT_TRUE(env_.reports.empty());
}

// The same on Qt's loop, where the yield is Qt's own event processing.
TEST(QtLoopWidgetTest, DestroyedInsideTheYieldOfInitTheControlFinishesInit) {
  QtEventLoop loop;
  TestModule env{loop};
  LanguageTexts texts;
  auto widget = std::make_unique<TarvikWidget>(loop, texts, env.module);
  loop.Post([&] { widget.reset(); });
  widget->Init(2, 1, "M1");
  EXPECT_EQ(widget, nullptr);
  EXPECT_EQ(env.Pv("_hm_zustand").ToInteger(), 0);
  EXPECT_TRUE(env.LastLogLine().ends_with("Tarvik.InitLet A False 2000")) << env.LastLogLine();
  EXPECT_EQ(loop.ActiveTimers(), 0u);
}

TEST_F(WidgetTest, DestroyedInsideTheYieldOfATickTheTickFinishes) {
  Init();
  At(3500);
  env_.store->onRead = [this](const std::string& name) {
    if (name.find("_hm_zustand") != std::string::npos) loop_.Post([this] { widget_.reset(); });
  };
  At(4000);  // the tick reads the state, yields at its end, and the widget goes there
  EXPECT_EQ(widget_, nullptr);
  EXPECT_EQ(env_.Pv("_hm_zustand").ToInteger(), 0);
  EXPECT_EQ(loop_.ActiveTimers(), 0u);
  At(10000);
  EXPECT_EQ(env_.Pv("_hm_zustand").ToInteger(), 0);
  EXPECT_TRUE(env_.reports.empty());
}

}  // namespace
}  // namespace tarvik::qt
