// A form of two controls, made with Qt Designer's format and compiled by uic, against a
// hotmelt-sim: both controls start from the form's properties alone and reach the link;
// their state, text and report signals and reset() as a host's slots see them.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <array>

#include "form_env.h"
#include "tarvik/qt/qt_runtime.h"
#include "tarvik/qt/tarvik_widget.h"
#include "ui_two_controls.h"

namespace tarvik::qt {
namespace {

int StateInStore(int16_t unit) {
  const Variant v = Env().module.GetProcessVariables().ReadValue(
      ProcessVariableName("FORM", unit, "_hm_zustand"));
  return v.IsNumeric() ? static_cast<int>(v.ToInteger()) : -1;
}

std::vector<int> States(const QSignalSpy& spy) {
  std::vector<int> states;
  for (const QList<QVariant>& args : spy) states.push_back(args.at(0).toInt());
  return states;
}

TEST(Form, TwoControlsStartFromTheFormAndReachTheLink) {
  QWidget form;
  Ui::TwoControls ui;
  ui.setupUi(&form);
  const std::array<TarvikWidget*, 2> units{ui.unit1, ui.unit2};
  std::vector<std::unique_ptr<QSignalSpy>> states, texts, reports;
  for (TarvikWidget* w : units) {
    states.push_back(std::make_unique<QSignalSpy>(w, &TarvikWidget::stateChanged));
    texts.push_back(std::make_unique<QSignalSpy>(w, &TarvikWidget::communicationTextChanged));
    reports.push_back(std::make_unique<QSignalSpy>(w, &TarvikWidget::reportHandedOver));
  }
  form.show();
  EXPECT_EQ(ui.unit1->Control().State().Nummer, 0);  // Init waits for the loop's next pass

  ASSERT_TRUE(RunUntil([] { return StateInStore(1) == kVerbunden && StateInStore(2) == kVerbunden; }))
      << StateInStore(1) << " " << StateInStore(2);
  for (int i = 0; i < 2; ++i) {
    const TarvikState& s = units[i]->Control().State();
    EXPECT_EQ(s.Nummer, i + 1);
    EXPECT_EQ(s.AktuelleMaschine, i);
    EXPECT_EQ(s.MaschinenBezeichnung, "FORM");
    EXPECT_EQ(States(*states[i]), (std::vector<int>{kAufbau, kVerbunden})) << i;
    EXPECT_EQ(units[i]->property("state").toInt(), kVerbunden);
    ASSERT_FALSE(texts[i]->isEmpty());
    EXPECT_EQ(texts[i]->front().at(0).toString(), "Verbindungsaufbau 10");
    EXPECT_EQ(texts[i]->back().at(0).toString(), units[i]->property("communicationText").toString());
    EXPECT_TRUE(reports[i]->isEmpty());
    EXPECT_EQ(units[i]->size(), QSize(749, 76));
  }
  EXPECT_TRUE(Env().reports.empty());

  // Reset: a new cycle, back to the link.
  bool taken = false;
  ASSERT_TRUE(QMetaObject::invokeMethod(ui.unit1, "reset", Q_RETURN_ARG(bool, taken)));
  EXPECT_TRUE(taken);
  EXPECT_TRUE(RunUntil([&] { return states[0]->count() == 4; }));
  EXPECT_EQ(States(*states[0]), (std::vector<int>{kAufbau, kVerbunden, kAufbau, kVerbunden}));
  EXPECT_EQ(states[1]->count(), 2);

  // A designation whose log cannot be written: the new Init's reports reach the host.
  ui.unit2->setProperty("designation", "no-such-folder/FORM");
  ASSERT_TRUE(RunUntil([&] { return !reports[1]->isEmpty(); }));
  ASSERT_FALSE(Env().reports.empty());
  const QList<QVariant>& report = reports[1]->front();
  EXPECT_EQ(report.at(0).toDouble(), Env().reports.front().number);
  EXPECT_EQ(report.at(1).toString().toStdString(), Env().reports.front().source);
  EXPECT_EQ(report.at(2).toString().toStdString(), Env().reports.front().description);
  EXPECT_TRUE(Env().reports.front().text.ends_with("###Tarvik.InitLet"));
  EXPECT_TRUE(reports[0]->isEmpty());
}

}  // namespace
}  // namespace tarvik::qt
