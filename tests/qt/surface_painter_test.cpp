// The painter draws the whole surface, buttons and check box included, as the widget with
// its child buttons shows it: what a Qt Quick item draws with it looks like the widget.
#include "tarvik/qt/surface_painter.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <memory>

#include "image_diff.h"
#include "tarvik/qt/tarvik_widget.h"
#include "widget_fixture.h"

namespace tarvik::qt {
namespace {

QImage Painted(const Surface* surface, const QPalette& palette) {
  QImage img(SurfacePainter::Size(), QImage::Format_RGB32);
  QPainter p(&img);
  SurfacePainter::Options options = SurfacePainter::ApplicationOptions();
  options.palette = palette;
  SurfacePainter::Paint(p, surface, options);
  return img;
}

struct PainterRow {
  const char* name;
  int64_t at;         // ms after Init
  bool checkClicked;  // the check box marked
};

class SurfacePainterTest : public ::testing::TestWithParam<PainterRow> {
 protected:
  VirtualLoop loop_;
  TestModule env_{loop_};
  LanguageTexts texts_;
};

TEST_P(SurfacePainterTest, PaintsWhatTheWidgetWithItsChildButtonsShows) {
  TarvikWidget widget(loop_, texts_, env_.module);
  widget.Init(2, 1, "M1");
  loop_.RunUntil(Millis(GetParam().at));
  if (GetParam().checkClicked) widget.Click("Check1");
  const QImage shown = widget.grab().toImage();
  const QImage painted = Painted(&widget.Control().GetSurface(), widget.palette());
  // The same style draws both from the same state: nothing may differ.
  const ImageDiff d = CompareImages(shown, painted);
  EXPECT_TRUE(d.sameSize);
  EXPECT_EQ(d.differing, 0) << d;
}

INSTANTIATE_TEST_SUITE_P(
    States, SurfacePainterTest,
    ::testing::Values(PainterRow{"ResetDisabledLampBlack", 500, false},
                      PainterRow{"ConnectedResetEnabledCheckMarked", 4000, true},
                      PainterRow{"Establishing", 3000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SurfacePainterClicks, APressReachesTheEnabledElementOnTopOnly) {
  VirtualLoop loop;
  TestModule env{loop};
  LanguageTexts texts;
  BasicSite site(loop, texts);
  Tarvik::Ptr control = Tarvik::Create(site, env.module);
  const Surface* s = &control->GetSurface();
  const QPoint reset = SurfacePainter::ElementRect("CommandReset").center();
  const QPoint check = SurfacePainter::ElementRect("Check1").topLeft();
  // No surface: nothing takes a press. Reset is disabled until the start-up.
  EXPECT_EQ(SurfacePainter::ClickableAt(nullptr, check), "");
  EXPECT_EQ(SurfacePainter::ClickableAt(s, reset), "");
  EXPECT_EQ(SurfacePainter::ClickableAt(s, check), "Check1");
  // A label or the lamp takes none.
  EXPECT_EQ(SurfacePainter::ClickableAt(s, SurfacePainter::ElementRect("ShapeKomm").center()), "");
  control->Init(2, 1, "M1", true);
  loop.RunUntil(Millis(2500));
  EXPECT_EQ(SurfacePainter::ClickableAt(s, reset), "CommandReset");
  // Command1 lies above the status line that it covers.
  EXPECT_EQ(SurfacePainter::ClickableAt(s, SurfacePainter::ElementRect("Command1").center()),
            "Command1");
}

}  // namespace
}  // namespace tarvik::qt
