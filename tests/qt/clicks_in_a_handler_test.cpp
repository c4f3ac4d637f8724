// A click that Qt hands over while a control's handler runs (inside its yield, which runs
// Qt's events): on a free control it runs at once; on a control that waits for its unit
// it waits for the loop's top, so that the handler that took it does not wait too.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <memory>

#include "tarvik/qt/tarvik_widget.h"
#include "widget_fixture.h"

namespace tarvik::qt {
namespace {

QAbstractButton* Reset(TarvikWidget& w) { return w.findChild<QAbstractButton*>("CommandReset"); }

// Clicks the Reset buttons of the other two widgets at the start of the first tick that
// comes while the waiting one waits for its unit.
class ClicksAtATick : public SurfaceObserver {
 public:
  ClicksAtATick(TarvikWidget& free, TarvikWidget& waiting) : free_(free), waiting_(waiting) {}
  void EventStarted(std::string_view element) override {
    if (element != "Timer500" || done || !waiting_.Control().Waiting()) return;
    done = true;
    Reset(free_)->click();
    freeTakenAtOnce = !free_.Control().GetSurface().CommandReset.Enabled();
    Reset(waiting_)->click();
    waitingTakenAtOnce = !waiting_.Control().GetSurface().CommandReset.Enabled();
  }
  bool done = false;
  bool freeTakenAtOnce = false;
  bool waitingTakenAtOnce = false;

 private:
  TarvikWidget& free_;
  TarvikWidget& waiting_;
};

TEST(ClicksInAHandler, RunAtOnceOnAFreeControlAndWaitForTheLoopsTopOnOneThatWaits) {
  VirtualLoop loop;
  TestModule env(loop);
  LanguageTexts texts;
  TarvikWidget clicking(loop, texts, env.module);
  TarvikWidget free(loop, texts, env.module);
  TarvikWidget waiting(loop, texts, env.module);
  env.Unit(3).Hang();  // every call of unit 3 takes its whole timeout
  ClicksAtATick clicks(free, waiting);
  clicking.SetSurfaceObserver(&clicks);
  clicking.Init(1, 0, "M1");
  free.Init(2, 0, "M1");
  waiting.Init(3, 0, "M1");
  // Unit 3's first probe waits from 3.2 s on; the clicking control ticks at 4 s.
  loop.RunUntil(Millis(4000));
  ASSERT_TRUE(clicks.done);
  EXPECT_TRUE(clicks.freeTakenAtOnce);
  EXPECT_FALSE(clicks.waitingTakenAtOnce);
  EXPECT_EQ(clicking.Control().State().KommZustand, kVerbunden);  // its tick went on

  // The run has let the probe end; the queued click comes with Qt's next events.
  ASSERT_FALSE(waiting.Control().Waiting());
  EXPECT_TRUE(waiting.Control().GetSurface().CommandReset.Enabled());
  QCoreApplication::processEvents();
  EXPECT_FALSE(waiting.Control().GetSurface().CommandReset.Enabled());
  EXPECT_TRUE(waiting.Control().GetSurface().TimerStart.Enabled());
  clicking.SetSurfaceObserver(nullptr);
}

}  // namespace
}  // namespace tarvik::qt
