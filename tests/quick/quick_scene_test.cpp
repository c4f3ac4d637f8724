// TarvikControl in a Qt Quick scene against a hotmelt-sim, in real time: every wait is for
// the event it needs, under a deadline. The scene is made once for the suite: its two
// controls connect (about 4 s) before the first test.
#include "tarvik/qml/tarvik_control.h"

#include <gtest/gtest.h>

#include <QPointingDevice>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "image_diff.h"
#include "tarvik/qt/qt_runtime.h"
#include "tarvik/qt/surface_painter.h"
#include "tarvik/qt/surface_view.h"

namespace tarvik::qml {
namespace {

using qt::QtRuntime;
using qt::SurfacePainter;

// Runs Qt's event loop until `done`, at most `limit`; whether it came.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QtRuntime::Instance().Loop().RunFor(Millis(20));
  }
  return true;
}

constexpr auto kConnect = std::chrono::seconds(10);

const char kScene[] = R"(
import QtQuick
import Tarvik
Column {
  TarvikControl { objectName: "first"; unitNumber: 1; machineIndex: 0; designation: "Q1" }
  TarvikControl { objectName: "second"; unitNumber: 2; machineIndex: 3; designation: "Q1" }
}
)";

class QuickSceneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sceneView = new QQuickView;
    sceneView->engine()->addImportPath(TARVIK_QML_IMPORT_PATH);
    sceneView->setResizeMode(QQuickView::SizeViewToRootObject);
    const QString file = QString::fromUtf8(::testing::TempDir().c_str()) + "/scene.qml";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kScene);
    f.close();
    sceneView->setSource(QUrl::fromLocalFile(file));
    ASSERT_EQ(sceneView->status(), QQuickView::Ready) << sceneView->errors().value(0).toString().toStdString();
    sceneFirst = sceneView->rootObject()->findChild<TarvikControl*>("first");
    sceneSecond = sceneView->rootObject()->findChild<TarvikControl*>("second");
    ASSERT_TRUE(sceneFirst && sceneSecond);
    // Spied from the scene's making on: every change the first control goes through.
    sceneFirstStates = new QSignalSpy(sceneFirst, &TarvikControl::stateChanged);
    sceneFirstTexts = new QSignalSpy(sceneFirst, &TarvikControl::communicationTextChanged);
    sceneView->show();
    sceneConnected = WaitFor([] { return sceneFirst->State() == kVerbunden && sceneSecond->State() == kVerbunden; },
                         kConnect);
  }
  static void TearDownTestSuite() {
    delete sceneFirstStates;
    delete sceneFirstTexts;
    delete sceneView;
  }
  void SetUp() override { ASSERT_TRUE(sceneConnected) << "the scene's controls did not connect"; }

  static QImage ItemImage(const TarvikControl* item) {
    const QPointF at = item->mapToScene(QPointF(0, 0));
    return sceneView->grabWindow().copy(QRect(at.toPoint(), SurfacePainter::Size()));
  }
  static QPoint CentreInScene(const TarvikControl* item, const char* element) {
    return item->mapToScene(SurfacePainter::ElementRect(element).center()).toPoint();
  }

  static inline QQuickView* sceneView = nullptr;
  static inline TarvikControl* sceneFirst = nullptr;
  static inline TarvikControl* sceneSecond = nullptr;
  static inline QSignalSpy* sceneFirstStates = nullptr;
  static inline QSignalSpy* sceneFirstTexts = nullptr;
  static inline bool sceneConnected = false;
};

TEST_F(QuickSceneTest, BothControlsReachStateThreeAndTheirPropertiesFollow) {
  for (const TarvikControl* item : {sceneFirst, sceneSecond}) {
    EXPECT_EQ(item->width(), 749);
    EXPECT_EQ(item->height(), 76);
    EXPECT_EQ(item->property("state").toInt(), kVerbunden);
    EXPECT_EQ(item->CommunicationText().toStdString(),
              item->Control().GetSurface().KommText.Text());
    EXPECT_EQ(item->ErrorText(), "");
  }
  // Init ran with the scene's values, and only with all three: an Init for each property
  // as the scene set it would have started a log for a unit without its designation.
  EXPECT_EQ(sceneSecond->Control().State().Nummer, 2);
  EXPECT_EQ(sceneSecond->Control().State().AktuelleMaschine, 3);
  std::set<std::string> logs;
  for (const auto& f : std::filesystem::directory_iterator(std::getenv("TARVIK_QUICK_APP_DIR")))
    logs.insert(f.path().filename().string());
  EXPECT_EQ(logs, (std::set<std::string>{"OcxHotMelt_Q1_1.log", "OcxHotMelt_Q1_2.log"}));
  // The first went 1 (Aufbau) then 3, each once, its status line with it.
  ASSERT_EQ(sceneFirstStates->count(), 2);
  // "Verbindungsaufbau 10" (9, … on a slow first attempt), then the probe's time.
  EXPECT_GE(sceneFirstTexts->count(), 2);
  EXPECT_TRUE(sceneFirst->CommunicationText().endsWith(" verbindung testen"));
}

TEST_F(QuickSceneTest, DrawsAControlAsTheWidgetDrawsTheSameState) {
  const QImage scene = ItemImage(sceneFirst);
  qt::SurfaceView widget;
  // The view only reads the control it shows; its clicks would go to the handler.
  widget.SetClickHandler([](std::string_view) {});
  widget.SetControl(const_cast<Tarvik*>(&sceneFirst->Control()));
  const QImage shown = widget.grab().toImage();
  widget.SetControl(nullptr);
  const qt::ImageDiff d = qt::CompareImages(scene, shown);
  ASSERT_TRUE(d.sameSize);
  std::cout << "the scene against the widget: " << d << '\n';
  // The same painter and style draw both (here pixel for pixel). The tolerance leaves
  // room for a style that shows the scene's active window in a few pixels of a button's
  // edge, and none for a button, a text or the lamp drawn otherwise (hundreds of pixels).
  EXPECT_LE(d.differing, 20) << d;
  EXPECT_LE(d.maxChannel, 8) << d;
  // The lamp is green, in the scene too.
  EXPECT_EQ(scene.pixelColor(SurfacePainter::ElementRect("ShapeKomm").center()),
            QColor(0x00, 0x80, 0x00));
}

TEST_F(QuickSceneTest, ResetTakesAClickAndATouchThroughTheItem) {
  // A click on Reset: the control disables it and starts anew 2 s later.
  QSignalSpy states(sceneFirst, &TarvikControl::stateChanged);
  QTest::mouseClick(sceneView, Qt::LeftButton, {}, CentreInScene(sceneFirst, "CommandReset"));
  EXPECT_FALSE(sceneFirst->Control().GetSurface().CommandReset.Enabled());
  EXPECT_TRUE(sceneFirst->Control().GetSurface().TimerStart.Enabled());
  // A click on the heading reaches nothing; one on the check box marks it.
  QTest::mouseClick(sceneView, Qt::LeftButton, {}, CentreInScene(sceneSecond, "Überschrift"));
  EXPECT_TRUE(sceneSecond->Control().GetSurface().CommandReset.Enabled());
  QTest::mouseClick(sceneView, Qt::LeftButton, {}, CentreInScene(sceneSecond, "Check1"));
  EXPECT_TRUE(sceneSecond->Control().GetSurface().Check1.Checked());

  // A touch on the second control's Reset.
  std::unique_ptr<QPointingDevice> touch(QTest::createTouchDevice());
  QTest::touchEvent(sceneView, touch.get()).press(0, CentreInScene(sceneSecond, "CommandReset"));
  QTest::touchEvent(sceneView, touch.get()).release(0, CentreInScene(sceneSecond, "CommandReset"));
  EXPECT_TRUE(WaitFor([] { return !sceneSecond->Control().GetSurface().CommandReset.Enabled(); },
                      std::chrono::seconds(2)));
  // reset() while Reset is disabled does nothing; both cycles start again and connect.
  EXPECT_FALSE(sceneFirst->reset());
  EXPECT_TRUE(WaitFor([&] { return sceneFirst->State() == kAufbau; }, kConnect));
  EXPECT_TRUE(WaitFor([] { return sceneFirst->State() == kVerbunden && sceneSecond->State() == kVerbunden; },
                      kConnect));
  EXPECT_EQ(states.count(), 2);  // 1, then 3 again: one new cycle, not two
}

TEST_F(QuickSceneTest, AnyArgumentSetConfiguresTheControlAsOnAForm) {
  // As a form sets only what differs from the defaults: one argument is enough, and an
  // item that sets none is left alone.
  QQmlComponent component(sceneView->engine());
  component.setData("import Tarvik\nTarvikControl { designation: \"Q3\" }", QUrl());
  std::unique_ptr<QObject> named(component.create());
  component.setData("import Tarvik\nTarvikControl {}", QUrl());
  std::unique_ptr<QObject> bare(component.create());
  ASSERT_TRUE(named && bare) << component.errorString().toStdString();
  const auto* namedItem = qobject_cast<TarvikControl*>(named.get());
  const auto* bareItem = qobject_cast<TarvikControl*>(bare.get());
  ASSERT_TRUE(WaitFor([&] { return namedItem->Control().State().MaschinenBezeichnung == "Q3"; },
                      std::chrono::seconds(2)));
  EXPECT_EQ(namedItem->Control().State().Nummer, 0);
  EXPECT_TRUE(namedItem->Control().GetSurface().TimerStart.Enabled());
  EXPECT_EQ(bareItem->Control().GetSurface().Ueberschrift.Text(), "");
  EXPECT_FALSE(bareItem->Control().GetSurface().TimerStart.Enabled());
}

TEST_F(QuickSceneTest, AnItemConfiguresItsControlOncePerChangeAndRefusesMoreThanSixteenBits) {
  auto item = std::make_unique<TarvikControl>();
  QSignalSpy reports(item.get(), &TarvikControl::reportHandedOver);
  QSignalSpy firstReports(sceneFirst, &TarvikControl::reportHandedOver);
  QSignalSpy designations(item.get(), &TarvikControl::designationChanged);
  QSignalSpy units(item.get(), &TarvikControl::unitNumberChanged);
  item->SetUnitNumber(7);
  item->SetDesignation("Q2");
  EXPECT_EQ(item->Control().GetSurface().Ueberschrift.Text(), "");  // not before the next pass
  item->SetUnitNumber(70000);  // refused: it stays 7
  EXPECT_EQ(item->UnitNumber(), 7);
  ASSERT_TRUE(WaitFor([&] { return item->Control().State().Nummer == 7; }, std::chrono::seconds(2)));
  EXPECT_EQ(units.count(), 1);
  EXPECT_EQ(units.at(0).at(0).toInt(), 7);
  const std::string heading = item->Control().GetSurface().Ueberschrift.Text();
  EXPECT_NE(heading.find("Q2"), std::string::npos) << heading;
  EXPECT_EQ(reports.count(), 0);

  item->SetDesignation("Q2");  // no change: no signal, no Init
  EXPECT_EQ(designations.count(), 1);
  // A designation that names a missing folder: Init runs again, and its log cannot be
  // written; the report reaches this item, not another one.
  item->SetDesignation("no/such");
  EXPECT_EQ(designations.count(), 2);
  ASSERT_TRUE(WaitFor([&] { return reports.count() > 0; }, std::chrono::seconds(2)));
  EXPECT_NE(reports.at(0).at(0).toDouble(), 0.0);
  EXPECT_TRUE(reports.at(0).at(1).toString().contains("Tarvik")) << reports.at(0).at(1).toString().toStdString();
  EXPECT_FALSE(reports.at(0).at(2).toString().isEmpty());
  EXPECT_EQ(firstReports.count(), 0);
  EXPECT_EQ(item->Control().State().MaschinenBezeichnung, "no/such");

  // Destroying the item tears its control down: 0 goes into its state variable.
  Module& module = QtRuntime::Instance().GetModule();
  const std::string pv = ProcessVariableName("no/such", 7, "_hm_zustand");
  module.GetProcessVariables().WriteValue(pv, Variant::Integer(5));
  item.reset();
  EXPECT_EQ(module.GetProcessVariables().ReadValue(pv).ToInteger(), 0);
}

}  // namespace
}  // namespace tarvik::qml
