// The fan-out of surface observers: changes reach the first observer before the second,
// a change the first refuses never reaches the second, and events nest.
#include "tarvik/surface_fan_out.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "tarvik/runtime_error.h"

namespace tarvik {
namespace {

using ::testing::ElementsAre;

// Notes each notification under its own name in a list that both recorders share, so a single
// sequence shows the order across observers. The list is held by reference and must outlive the
// recorder.
class Recorder : public SurfaceObserver {
 public:
  Recorder(std::string name, std::vector<std::string>& heard)
      : name_(std::move(name)), heard_(heard) {}
  bool refuseText = false;
  void TextChanged(std::string_view element, const std::string& text) override {
    // Throws before noting anything, so a refused text leaves no entry of this recorder.
    if (refuseText) throw RuntimeError(5);
    heard_.push_back(name_ + " text " + std::string(element) + "=" + text);
  }
  void FillChanged(std::string_view element, Color) override {
    heard_.push_back(name_ + " fill " + std::string(element));
  }
  void EventStarted(std::string_view element) override {
    heard_.push_back(name_ + " start " + std::string(element));
  }
  void EventEnded(std::string_view element) override {
    heard_.push_back(name_ + " end " + std::string(element));
  }

 private:
  std::string name_;
  std::vector<std::string>& heard_;
};

TEST(SurfaceFanOutTest, FirstHearsFirstRefusesForBothAndEnclosesEvents) {
  std::vector<std::string> heard;
  Recorder trace("trace", heard), display("display", heard);
  SurfaceFanOut fan(&trace);
  fan.FillChanged("ShapeKomm", 0);  // no second yet
  fan.SetSecond(&display);
  fan.EventStarted("Timer500");
  fan.TextChanged("KommText", "Verbunden");
  trace.refuseText = true;
  // The error passes through the fan-out to the caller, and "x" appears nowhere in the list: trace
  // threw before noting it and display was not called.
  EXPECT_THROW(fan.TextChanged("KommText", "x"), RuntimeError);
  // Ends run in the opposite order to starts, display before trace, so the first observer's event
  // encloses the second's. The refused text before it does not disturb this.
  fan.EventEnded("Timer500");
  EXPECT_THAT(heard,
              ElementsAre("trace fill ShapeKomm", "trace start Timer500", "display start Timer500",
                          "trace text KommText=Verbunden", "display text KommText=Verbunden",
                          "display end Timer500", "trace end Timer500"));
}

}  // namespace
}  // namespace tarvik
