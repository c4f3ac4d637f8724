// What of a control's surface reaches the operator view: the three elements of its unit,
// each change once, and what the control showed before Init once it has its unit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvik/mqtt/mqtt_store.h"

namespace tarvik::mqtt {
namespace {

using ::testing::ElementsAre;

class RecordingView : public OperatorView {
 public:
  void Show(const MqttUnit& unit, Item item, const std::string& text) override {
    const char* names[] = {"komm", "fehler", "lampe"};
    shown.push_back(unit.designation + std::to_string(unit.number) + " " +
                    names[static_cast<int>(item)] + " " + text);
  }
  void Report(double, const std::string&, const std::string&, const std::string&) override {}
  std::vector<std::string> shown;
};

TEST(ViewFollower, ShowsEachChangeOfItsUnitOnce) {
  auto view = std::make_shared<RecordingView>();
  TarvikState state;
  bool gone = false;
  ViewFollower follower(view, [&]() -> const TarvikState* { return gone ? nullptr : &state; });

  // Before Init the record's unit is "" 0, which no store serves (the view drops it).
  follower.FillChanged("ShapeKomm", 0x000000);
  follower.TextChanged("KommText", "");
  EXPECT_THAT(view->shown, ElementsAre("0 lampe #000000", "0 komm "));
  view->shown.clear();

  state.MaschinenBezeichnung = "M1";
  state.Nummer = 2;
  follower.TextChanged("FehlerText", "");  // Init: what is known goes out for the unit
  follower.TextChanged("KommText", "Verbindungsaufbau 10");
  follower.TextChanged("KommText", "Verbindungsaufbau 10");  // set again each tick
  follower.FillChanged("ShapeKomm", 0x0000C0);
  follower.FillChanged("ShapeKomm", 0x0000C0);
  follower.TextChanged("KommBeschriftung", "Kommunikation");  // not one of the three
  follower.FillChanged("Ueberschrift", 0x00FFFF);
  gone = true;  // the control is being destroyed: its unit stays
  follower.TextChanged("FehlerText", "weg");
  EXPECT_THAT(view->shown,
              ElementsAre("M12 komm ", "M12 fehler ", "M12 lampe #000000",
                          "M12 komm Verbindungsaufbau 10", "M12 lampe #C00000", "M12 fehler weg"));
}

TEST(ViewFollower, LampTextIsRedGreenBlue) {
  EXPECT_EQ(OperatorView::LampText(0x00FFFF), "#FFFF00");
  EXPECT_EQ(OperatorView::LampText(0x008000), "#008000");
  EXPECT_EQ(OperatorView::LampText(0x0000C0), "#C00000");
  EXPECT_EQ(OperatorView::LampText(0x123456), "#563412");
}

}  // namespace
}  // namespace tarvik::mqtt
