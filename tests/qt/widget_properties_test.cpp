// The widget as a form sees it, on a virtual clock: the Init arguments as properties, the
// link state and the two text lines with their change signals, the reports of its own
// control, reset() and its place in a layout.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "tarvik/qt/tarvik_widget.h"
#include "widget_fixture.h"

namespace tarvik::qt {
namespace {

// The module's log files, counting the fresh starts that each Init makes.
class CountingLogFiles : public LogFiles {
 public:
  explicit CountingLogFiles(std::shared_ptr<LogFiles> inner) : inner_(std::move(inner)) {}
  void StartFresh(const std::string& path, const std::string& line) override {
    freshStarts.push_back(path);
    inner_->StartFresh(path, line);
  }
  void Append(const std::string& path, const std::string& line) override {
    inner_->Append(path, line);
  }
  std::vector<std::string> freshStarts;

 private:
  std::shared_ptr<LogFiles> inner_;
};

class WidgetPropertiesTest : public ::testing::Test {
 protected:
  WidgetPropertiesTest() {
    env_.module.SetLogFiles(logs_);
    widget_ = std::make_unique<TarvikWidget>(loop_, texts_, env_.module);
  }

  // One pass of the loop, with a millisecond of virtual time.
  void Pass() { loop_.RunFor(Millis(1)); }
  void At(int64_t ms) { loop_.RunUntil(Millis(ms)); }
  void Configure(TarvikWidget& w, int unit, const char* designation) {
    w.setProperty("unitNumber", unit);
    w.setProperty("machineIndex", 1);
    w.setProperty("designation", designation);
  }
  const TarvikState& State() const { return widget_->Control().State(); }

  VirtualLoop loop_;
  TestModule env_{loop_};
  std::shared_ptr<CountingLogFiles> logs_ =
      std::make_shared<CountingLogFiles>(std::make_shared<DiskLogFiles>());
  LanguageTexts texts_;
  std::unique_ptr<TarvikWidget> widget_;
};

TEST_F(WidgetPropertiesTest, TheSetsOfOnePassMakeOneInitAndALaterChangeAnother) {
  QSignalSpy units(widget_.get(), &TarvikWidget::unitNumberChanged);
  QSignalSpy designations(widget_.get(), &TarvikWidget::designationChanged);
  Configure(*widget_, 2, "M1");
  EXPECT_EQ(units.count(), 1);
  EXPECT_EQ(designations.takeFirst().at(0).toString(), "M1");
  EXPECT_TRUE(logs_->freshStarts.empty());  // not before the loop's next pass

  Pass();
  ASSERT_EQ(logs_->freshStarts.size(), 1u);
  EXPECT_EQ(State().Nummer, 2);
  EXPECT_EQ(State().AktuelleMaschine, 1);
  EXPECT_EQ(State().MaschinenBezeichnung, "M1");
  EXPECT_TRUE(widget_->Control().GetSurface().TimerStart.Enabled());

  // The same value again is no change; a value outside 16 bits is refused.
  widget_->setProperty("designation", "M1");
  widget_->setProperty("unitNumber", 40000);
  Pass();
  EXPECT_EQ(logs_->freshStarts.size(), 1u);
  EXPECT_EQ(widget_->property("unitNumber").toInt(), 2);
  EXPECT_EQ(units.count(), 1);

  widget_->setProperty("designation", "M2");
  Pass();
  ASSERT_EQ(logs_->freshStarts.size(), 2u);
  EXPECT_EQ(State().MaschinenBezeichnung, "M2");

  // An Init of the host's own shows in the properties and cancels one that is queued.
  widget_->setProperty("unitNumber", 4);
  widget_->Init(5, 0, "M3");
  Pass();
  EXPECT_EQ(logs_->freshStarts.size(), 3u);
  EXPECT_EQ(widget_->property("unitNumber").toInt(), 5);
  EXPECT_EQ(widget_->property("machineIndex").toInt(), 0);
  EXPECT_EQ(widget_->property("designation").toString(), "M3");
  EXPECT_EQ(State().Nummer, 5);
}

TEST_F(WidgetPropertiesTest, TellsTheStateAndTextsWhenTheyChangeAndOnlyThen) {
  QSignalSpy states(widget_.get(), &TarvikWidget::stateChanged);
  QSignalSpy comms(widget_.get(), &TarvikWidget::communicationTextChanged);
  QSignalSpy errors(widget_.get(), &TarvikWidget::errorTextChanged);
  Configure(*widget_, 2, "M1");
  At(1999);
  EXPECT_EQ(states.count(), 0);
  At(2000);  // the start-up sets 1
  ASSERT_EQ(states.count(), 1);
  EXPECT_EQ(states.at(0).at(0).toInt(), kAufbau);
  EXPECT_EQ(comms.count(), 0);
  At(3000);  // the first tick shows it
  ASSERT_EQ(comms.count(), 1);
  EXPECT_EQ(comms.at(0).at(0).toString(), "Verbindungsaufbau 10");
  At(20000);  // connected at 3.2 s; the status line is written once, at 4 s
  ASSERT_EQ(states.count(), 2);
  EXPECT_EQ(states.at(1).at(0).toInt(), kVerbunden);
  EXPECT_EQ(widget_->property("state").toInt(), kVerbunden);
  EXPECT_EQ(comms.count(), 2);
  EXPECT_EQ(comms.at(1).at(0).toString(), widget_->property("communicationText").toString());
  EXPECT_EQ(errors.count(), 0);

  // The unit fails: the probe at the end of the countdown drops the link.
  env_.Unit(2).Down();
  At(34000);
  ASSERT_EQ(states.count(), 3);
  EXPECT_EQ(states.at(2).at(0).toInt(), kGestoert);
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors.at(0).at(0).toString(), "Verbindung ist spontan wech");
  EXPECT_EQ(widget_->property("errorText").toString(), "Verbindung ist spontan wech");
}

TEST_F(WidgetPropertiesTest, ResetIsTheClickOnResetAndTakenOnlyWhileItIsEnabled) {
  QSignalSpy states(widget_.get(), &TarvikWidget::stateChanged);
  Configure(*widget_, 2, "M1");
  Pass();
  EXPECT_FALSE(widget_->reset());  // disabled until the start-up
  At(4000);
  ASSERT_EQ(State().KommZustand, kVerbunden);
  bool taken = false;
  ASSERT_TRUE(QMetaObject::invokeMethod(widget_.get(), "reset", Q_RETURN_ARG(bool, taken)));
  EXPECT_TRUE(taken);
  EXPECT_FALSE(widget_->reset());  // disabled again until the next start-up
  At(6000);                        // the start-up, 2000 ms after the click
  EXPECT_EQ(State().KommZustand, kAufbau);
  At(8000);
  ASSERT_EQ(states.count(), 4);
  EXPECT_EQ(states.at(2).at(0).toInt(), kAufbau);
  EXPECT_EQ(states.at(3).at(0).toInt(), kVerbunden);
}

// Every report still goes to the module's messenger as it did; each widget hears those of
// its own control, also when the messenger was made before the first widget.
TEST(WidgetReports, EachWidgetHearsTheReportsOfItsOwnControlAfterTheHandOver) {
  VirtualLoop loop;
  TestModule env(loop);
  LanguageTexts texts;
  // A report before any widget: the messenger exists when the first widget comes.
  BasicSite site(loop, texts);
  Tarvik::Ptr bare = Tarvik::Create(site, env.module);
  bare->Init(7, 0, "no-such-folder/M1", true);  // its log file cannot be written
  ASSERT_FALSE(env.reports.empty());
  bare.reset();

  TarvikWidget good(loop, texts, env.module);
  TarvikWidget failing(loop, texts, env.module);
  QSignalSpy goodReports(&good, &TarvikWidget::reportHandedOver);
  QSignalSpy failingReports(&failing, &TarvikWidget::reportHandedOver);
  const std::size_t before = env.reports.size();
  good.Init(2, 0, "M1");
  failing.Init(3, 0, "no-such-folder/M1");
  const std::size_t made = env.reports.size() - before;
  ASSERT_GE(made, 1u);
  for (std::size_t i = before; i < env.reports.size(); ++i) {
    EXPECT_FALSE(env.reports[i].first);
    EXPECT_TRUE(env.reports[i].text.ends_with("###Tarvik.InitLet"));
  }

  loop.RunFor(Millis(1));  // told at the loop's next pass: the last ones after Init's yield
  ASSERT_EQ(failingReports.count(), static_cast<int>(made));
  for (std::size_t i = 0; i < made; ++i) {
    const Report& r = env.reports[before + i];
    EXPECT_EQ(failingReports.at(i).at(0).toDouble(), r.number);
    EXPECT_EQ(failingReports.at(i).at(1).toString().toStdString(), r.source);
    EXPECT_EQ(failingReports.at(i).at(2).toString().toStdString(), r.description);
  }
  EXPECT_EQ(goodReports.count(), 0);

  // A start-up's log line fails too, in a handler of the failing control's own.
  loop.RunUntil(Millis(2500));
  EXPECT_GT(env.reports.size(), before + made);
  EXPECT_EQ(failingReports.count(), static_cast<int>(env.reports.size() - before));
  EXPECT_EQ(goodReports.count(), 0);
}

TEST(WidgetLayout, SitsInALayoutAtTheSurfaceSize) {
  VirtualLoop loop;
  TestModule env(loop);
  LanguageTexts texts;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* first = new TarvikWidget(loop, texts, env.module);
  auto* second = new TarvikWidget(loop, texts, env.module);
  layout->addWidget(first);
  layout->addWidget(second);
  window.resize(1200, 600);
  window.show();
  for (TarvikWidget* w : {first, second}) {
    EXPECT_EQ(w->sizeHint(), QSize(749, 76));
    EXPECT_EQ(w->size(), QSize(749, 76));
    EXPECT_EQ(w->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(w->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
  }
  EXPECT_GE(second->y(), first->y() + 76);
}

}  // namespace
}  // namespace tarvik::qt
