// The window of a panel of 20 built-in units on Qt's loop, on an X server (Xvfb, started
// by the test's fixture, tests/qt/xvfb.sh), with unit 5 hanging: every call to it runs its
// whole timeout. The window fits the screen of 1280 x 1024, and the operator scrolls to
// each other unit in turn. The clicks on their Reset come from outside the GUI thread, as
// the window system's do, at moments of their own; each must show (the button painted
// disabled) within 50 ms, and the window must go on painting meanwhile.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "panel/panel.h"
#include "tarvik/qt/qt_event_loop.h"
#include "tarvik/qt/surface_view.h"
#include "window/panel_window.h"

namespace tarvik::panel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kUnits = 20;
constexpr int kHung = 5;
constexpr milliseconds kAnswered{50};     // a click shows within this
constexpr milliseconds kPulse{20};        // how often the window is asked to paint
constexpr milliseconds kPaintGap{100};    // the longest time without a paint
constexpr milliseconds kClicking{15000};  // what the clicks may take together

int64_t Since(Clock::time_point origin, Clock::time_point t) {
  return std::chrono::duration_cast<milliseconds>(t - origin).count();
}

// Hears the paints of the Reset buttons and of the column of views, on the GUI thread.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* column) : column_(column) { column->installEventFilter(this); }
  void Watch(QAbstractButton* reset) { reset->installEventFilter(this); }

  // When `reset` was first painted disabled since the last Forget(reset).
  std::optional<Clock::time_point> PaintedDisabled(QAbstractButton* reset) const {
    auto it = disabledPaint_.find(reset);
    if (it == disabledPaint_.end()) return std::nullopt;
    return it->second;
  }
  void Forget(QAbstractButton* reset) { disabledPaint_.erase(reset); }

  // The longest time between two paints of the column from `from` on (to now).
  milliseconds LongestGap(Clock::time_point from) const {
    milliseconds longest{0};
    Clock::time_point last = from;
    for (Clock::time_point t : columnPaints_) {
      if (t < from) continue;
      longest = std::max(longest, std::chrono::duration_cast<milliseconds>(t - last));
      last = t;
    }
    return std::max(longest, std::chrono::duration_cast<milliseconds>(Clock::now() - last));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    const Clock::time_point now = Clock::now();
    if (watched == column_) {
      columnPaints_.push_back(now);
    } else if (auto* reset = qobject_cast<QAbstractButton*>(watched)) {
      if (!reset->isEnabled() && !disabledPaint_.count(reset)) disabledPaint_[reset] = now;
    }
    return false;
  }

 private:
  QObject* column_;
  std::vector<Clock::time_point> columnPaints_;
  std::map<QAbstractButton*, Clock::time_point> disabledPaint_;
};

class HungUnitWindowTest : public ::testing::Test {
 protected:
  HungUnitWindowTest() {
    char pattern[] = "/tmp/tarvik-hung-window-XXXXXX";
    dir_ = mkdtemp(pattern);
    PanelSetup setup;
    setup.appDir = dir_ + "/Ocx";
    panel_ = std::make_unique<Panel>(loop_, tracer_, setup);
    window_ = std::make_unique<PanelWindow>(*panel_, "Tarvik panel");
  }
  ~HungUnitWindowTest() override {
    StopPulse();
    watch_.reset();
    window_.reset();
    panel_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Runs the panel's loop until `done`, or false after `limit`.
  bool RunUntil(const std::function<bool()>& done, milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > end) return false;
      loop_.RunFor(Millis(5));
    }
    return true;
  }
  void Command(const std::string& line) {
    auto c = ParseCommand(line, Dialect::Interactive);
    ASSERT_TRUE(c) << line;
    panel_->Run(*c);
  }
  qt::SurfaceView* View(int unit) {
    return window_->findChild<qt::SurfaceView*>(QString::number(unit));
  }
  QAbstractButton* Reset(int unit) {
    return View(unit)->findChild<QAbstractButton*>("CommandReset");
  }
  // Whether all of `w` lies in the visible part of the scrolled area.
  bool InSight(const QWidget* w) {
    const QWidget* viewport = window_->ScrollArea()->viewport();
    return viewport->rect().contains(QRect(w->mapTo(viewport, QPoint(0, 0)), w->size()));
  }

  // From another thread, every kPulse: the column of views is to be painted again.
  void StartPulse(QWidget* column) {
    pulse_ = std::thread([this, column] {
      while (!stopPulse_.load()) {
        std::this_thread::sleep_for(kPulse);
        QMetaObject::invokeMethod(
            column, [column] { column->update(); }, Qt::QueuedConnection);
      }
    });
  }
  void StopPulse() {
    stopPulse_.store(true);
    if (pulse_.joinable()) pulse_.join();
  }

  std::string dir_;
  qt::QtEventLoop loop_;
  Tracer tracer_{loop_, nullptr};
  std::unique_ptr<Panel> panel_;
  std::unique_ptr<PanelWindow> window_;  // goes before the panel
  std::unique_ptr<PaintWatch> watch_;
  std::thread pulse_;
  std::atomic<bool> stopPulse_{false};
};

// A click made by the operator at a moment of their own: `delay` after it is handed over,
// a thread of its own posts the press and the release to the button, as the window
// system's thread hands its input to the GUI thread. Clicked() is when it posted them.
class OutsideClick {
 public:
  OutsideClick(QAbstractButton* button, milliseconds delay) {
    const QPointF at = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(at);
    // Made here: the events' pointing device belongs to the GUI thread.
    auto* press = new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                  Qt::LeftButton, Qt::NoModifier);
    auto* release = new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                    Qt::NoButton, Qt::NoModifier);
    thread_ = std::thread([this, button, press, release, delay] {
      std::this_thread::sleep_for(delay);
      clicked_.store(Clock::now().time_since_epoch().count());
      QCoreApplication::postEvent(button, press);
      QCoreApplication::postEvent(button, release);
    });
  }
  ~OutsideClick() { thread_.join(); }
  OutsideClick(const OutsideClick&) = delete;
  OutsideClick& operator=(const OutsideClick&) = delete;

  std::optional<Clock::time_point> Clicked() const {
    const auto ticks = clicked_.load();
    if (ticks == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(ticks));
  }

 private:
  std::atomic<Clock::rep> clicked_{0};
  std::thread thread_;
};

TEST_F(HungUnitWindowTest, ClicksOnTheOtherUnitsResetShowWithin50msAndPaintingGoesOn) {
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  std::vector<int16_t> units;
  for (int16_t u = 1; u <= kUnits; ++u) units.push_back(u);
  AddUnitControls(*panel_, units, 0, "M1");
  Command("unit " + std::to_string(kHung) + " hang");

  QWidget* column = window_->ScrollArea()->widget();
  watch_ = std::make_unique<PaintWatch>(column);
  std::vector<int> others;
  for (int u = 1; u <= kUnits; ++u) {
    if (u == kHung) continue;
    others.push_back(u);
    watch_->Watch(Reset(u));
  }
  // The other units come up: their Reset is enabled once their link is.
  ASSERT_TRUE(RunUntil(
      [&] {
        for (int u : others)
          if (!Reset(u)->isEnabled()) return false;
        return true;
      },
      milliseconds(20000)));

  // The window fits the screen, however many of the 20 units it shows at once.
  EXPECT_TRUE(window_->screen()->availableGeometry().contains(window_->frameGeometry()));

  const Clock::time_point clicking = Clock::now();
  StartPulse(column);
  int clicks = 0;
  std::string answers;
  for (int u : others) {
    if (Clock::now() - clicking > kClicking) break;
    // The operator scrolls to the unit and finds its Reset enabled.
    window_->ShowView(*View(u));
    EXPECT_TRUE(InSight(Reset(u))) << "unit " << u << ": its Reset cannot be clicked";
    if (!Reset(u)->isEnabled()) continue;  // its link went down meanwhile
    watch_->Forget(Reset(u));
    // Spread over the phases of the hung unit's calls, which take seconds each.
    OutsideClick click(Reset(u), milliseconds((u * 211) % 750));
    const bool shown =
        RunUntil([&] { return watch_->PaintedDisabled(Reset(u)).has_value(); }, milliseconds(5000));
    ++clicks;
    ASSERT_TRUE(click.Clicked().has_value());
    if (!shown) {
      ADD_FAILURE() << "unit " << u << ": the click did not show within 5 s";
      continue;
    }
    const auto took = *watch_->PaintedDisabled(Reset(u)) - *click.Clicked();
    const int64_t ms = Since(*click.Clicked(), *watch_->PaintedDisabled(Reset(u)));
    EXPECT_LE(took, kAnswered) << "unit " << u << ": the click showed after " << ms << " ms";
    answers += " " + std::to_string(u) + ":" + std::to_string(ms);
  }
  std::cout << "clicks shown after (unit:ms):" << answers << "\n";
  EXPECT_EQ(clicks, static_cast<int>(others.size()))
      << "only " << clicks << " of the clicks in " << kClicking.count() << " ms";
  EXPECT_LE(watch_->LongestGap(clicking), kPaintGap) << "the window stopped painting";
  StopPulse();
}

}  // namespace
}  // namespace tarvik::panel

// The test's X server is the fixture's: its display number lies in TARVIK_XVFB_DIR.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* dir = std::getenv("TARVIK_XVFB_DIR");
  std::ifstream in(std::string(dir ? dir : "") + "/display");
  std::string display;
  if (!dir || !(in >> display)) {
    std::cerr << "no X server: TARVIK_XVFB_DIR must name the directory of tests/qt/xvfb.sh start\n";
    return 1;
  }
  setenv("DISPLAY", (":" + display).c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // The X server comes without a session bus; the connection Qt's platform would try
  // to make to one (which libdbus never quite frees) is of no use to the test.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
