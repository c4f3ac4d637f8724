// One timeline against both real-time loops: our own steady-clock loop (the panel's
// terminal mode) and the loop on Qt's timers with the control in its widget. Against the
// answering built-in unit, Init turns the lamp yellow at the first tick (3 s) and green
// at the tick after the first attempt (4 s). The margins are wide on purpose.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvik/qt/qt_event_loop.h"
#include "tarvik/qt/tarvik_widget.h"
#include "widget_fixture.h"

namespace tarvik::qt {
namespace {

using namespace std::chrono_literals;

// A control in real time on one kind of loop.
class Host {
 public:
  virtual ~Host() = default;
  virtual EventLoop& Loop() = 0;
  virtual void Init() = 0;
  virtual void Observe(SurfaceObserver* observer) = 0;
  virtual void RunFor(Millis d) = 0;
  virtual void Stop() = 0;
  // The lamp's centre pixel where the host draws the surface.
  virtual std::optional<QColor> LampPixel() { return std::nullopt; }
};

class RealTimeHost : public Host {
 public:
  EventLoop& Loop() override { return loop_; }
  void Init() override {
    if (!control_) control_ = Tarvik::Create(site_, env_.module);
    control_->Init(2, 1, "M1", true);
  }
  void Observe(SurfaceObserver* observer) override {
    if (!control_) control_ = Tarvik::Create(site_, env_.module);
    control_->SetSurfaceObserver(observer);
  }
  void RunFor(Millis d) override { loop_.RunFor(d); }
  void Stop() override { loop_.Stop(); }

 private:
  RealTimeLoop loop_;
  TestModule env_{loop_};
  LanguageTexts texts_;
  BasicSite site_{loop_, texts_};
  Tarvik::Ptr control_;
};

class QtHost : public Host {
 public:
  EventLoop& Loop() override { return loop_; }
  void Init() override { widget_.Init(2, 1, "M1"); }
  void Observe(SurfaceObserver* observer) override { widget_.SetSurfaceObserver(observer); }
  void RunFor(Millis d) override { loop_.RunFor(d); }
  void Stop() override { loop_.Stop(); }
  std::optional<QColor> LampPixel() override {
    return CentrePixel(widget_.grab().toImage(), TarvikWidget::ElementRect("ShapeKomm"));
  }

 private:
  QtEventLoop loop_;
  TestModule env_{loop_};
  LanguageTexts texts_;
  TarvikWidget widget_{loop_, texts_, env_.module};
};

// The lamp's colours with the time they were set; stops the run at green. It outlives
// the host, whose teardown it hears of.
struct LampRecorder : SurfaceObserver {
  void FillChanged(std::string_view, Color color) override {
    fills.push_back({color, host->Loop().Now()});
    if (color == 0x008000) host->Stop();
  }
  struct Fill {
    Color color;
    Millis at;
  };
  std::vector<Fill> fills;
  Host* host = nullptr;
};

struct LoopKind {
  const char* name;
  std::unique_ptr<Host> (*make)();
};

class RealTimeTimelineTest : public ::testing::TestWithParam<LoopKind> {};

TEST_P(RealTimeTimelineTest, InitTurnsTheLampYellowAtThreeSecondsAndGreenAtFour) {
  LampRecorder lamp;
  std::unique_ptr<Host> host = GetParam().make();
  lamp.host = host.get();
  host->Observe(&lamp);
  const Millis start = host->Loop().Now();
  host->Init();
  host->RunFor(5500ms);  // ends at green

  ASSERT_EQ(lamp.fills.size(), 2u);
  EXPECT_EQ(lamp.fills[0].color, 0x00FFFFu);
  EXPECT_GE(lamp.fills[0].at - start, 2990ms);
  EXPECT_LE(lamp.fills[0].at - start, 3800ms);
  EXPECT_EQ(lamp.fills[1].color, 0x008000u);
  EXPECT_GE(lamp.fills[1].at - start, 3990ms);
  EXPECT_LE(lamp.fills[1].at - start, 4800ms);
  if (auto pixel = host->LampPixel()) {
    EXPECT_EQ(*pixel, kGreen);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Loops, RealTimeTimelineTest,
    ::testing::Values(LoopKind{"RealTimeLoop",
                               [] { return std::unique_ptr<Host>(new RealTimeHost); }},
                      LoopKind{"QtEventLoop", [] { return std::unique_ptr<Host>(new QtHost); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvik::qt
