// The fixed surface: its table of elements and how the parts of the layout line up.
#include <gmock/gmock.h>

#include <algorithm>

#include "support/control_fixture.h"

namespace tarvik {
namespace {

// Scans the table from the front and hands back a reference to the entry itself, so the table must
// outlive the call. An unknown or misspelt name throws and fails the calling test instead of
// yielding an empty element.
const ElementDef& Find(std::string_view name) {
  for (const auto& e : SurfaceLayout())
    if (e.name == name) return e;
  throw std::runtime_error("no element " + std::string(name));
}

TEST(SurfaceLayoutTest, FifteenElementsInTheirStackingOrder) {
  std::vector<std::string_view> names;
  for (const auto& e : SurfaceLayout()) names.push_back(e.name);
  // ElementsAre checks count and order together, so adding, dropping or moving an entry in the
  // layout means changing this list too.
  EXPECT_THAT(names,
              ::testing::ElementsAre("Check1", "Command3", "Command2", "Command1",
                                     "TimerVerbindungsAufbau", "CommandReset", "Timer500",
                                     "TimerStart", "FehlerText", "FehlerBeschriftung", "KommText",
                                     "KommBeschriftung", "Überschrift", "VWLanguage", "ShapeKomm"));
}

TEST(SurfaceLayoutTest, RightEdgesAlignAndEverythingFitsTheSurface) {
  for (const char* name : {"Überschrift", "KommText", "FehlerText", "CommandReset"}) {
    const auto& e = Find(name);
    EXPECT_EQ(e.left + e.width, 11190) << name;
  }
  const auto& fehler = Find("FehlerText");
  EXPECT_EQ(fehler.top + fehler.height, 1095);
  // The bounds are inclusive: an element may end exactly on the surface's edge.
  for (const auto& e : SurfaceLayout()) {
    EXPECT_LE(e.left + e.width, kSurfaceWidth) << e.name;
    EXPECT_LE(e.top + e.height, kSurfaceHeight) << e.name;
  }
}

TEST(SurfaceLayoutTest, DesignTimeSettings) {
  EXPECT_EQ(Find("Check1").caption, "20 mal ");
  EXPECT_EQ(Find("CommandReset").caption, "Reset");
  EXPECT_FALSE(Find("CommandReset").enabledAtStart);
  EXPECT_EQ(Find("KommBeschriftung").textKey, "@Quorvex.System.1");
  EXPECT_EQ(Find("FehlerBeschriftung").textKey, "@Quorvex.System.2");
  // 14.25 and 9.75 are exact in binary floating point, so comparing them with plain equality is
  // sound.
  EXPECT_EQ(Find("Überschrift").fontPoints, 14.25);
  EXPECT_EQ(Find("Überschrift").labelSetting, 0);
  EXPECT_EQ(Find("KommText").fontPoints, 9.75);
  EXPECT_EQ(Find("KommText").labelSetting, 2);
  EXPECT_EQ(LabelFont(9.75).face, "Lucida Sans Unicode");
  EXPECT_EQ(LabelFont(9.75).weight, 700);
  EXPECT_FALSE(Find("TimerStart").hasSize);
  EXPECT_FALSE(Find("VWLanguage").hasSize);
}

class SurfaceStateTest : public ControlTest {};

TEST_F(SurfaceStateTest, TimerPeriodsAndLampShape) {
  const Surface& s = Ctl().GetSurface();
  EXPECT_EQ(s.TimerStart.Interval(), 2000);
  EXPECT_EQ(s.TimerVerbindungsAufbau.Interval(), 1200);
  EXPECT_EQ(s.Timer500.Interval(), 1000);
  EXPECT_EQ(s.ShapeKomm.ShapeKind(), kShapeCircle);
  EXPECT_EQ(s.ShapeKomm.FillStyle(), kFillSolid);
  EXPECT_EQ(s.ShapeKomm.FillColor(), 0x000000u);
}

// The language is switched between two creations on the same site: the new control gets English
// captions, while the fixture's control, created earlier, keeps its German ones.
TEST_F(SurfaceStateTest, CaptionsFollowTheLanguageAtCreation) {
  texts.SetLanguage("en");
  auto english = Tarvik::Create(site, module);
  EXPECT_EQ(english->GetSurface().KommBeschriftung.Text(), "Communication");
  EXPECT_EQ(english->GetSurface().FehlerBeschriftung.Text(), "Error");
  EXPECT_EQ(Ctl().GetSurface().KommBeschriftung.Text(), "Kommunikation");
}

// What a host holds is the surface as const: it reads every element but sets none of
// them and clicks only through the control, while the control's own (non-const) surface
// keeps full access.
using HostSurface = std::remove_reference_t<decltype(std::declval<Tarvik&>().GetSurface())>;
// Calling a non-const method on a const S makes the requires expression false rather than a
// compile error. That works only because S is a template parameter, so each check has to stay a
// template.
template <class S>
concept SetsLabelText = requires(S& s) {
  s.KommText.SetText(std::string());
};
template <class S>
concept SwitchesTimer = requires(S& s) {
  s.Timer500.SetEnabled(true);
};
template <class S>
concept SetsTimerInterval = requires(S& s) {
  s.Timer500.SetInterval(1);
};
template <class S>
concept SwitchesButton = requires(S& s) {
  s.CommandReset.SetEnabled(true);
};
template <class S>
concept FillsLamp = requires(S& s) {
  s.ShapeKomm.SetFillColor(Color{});
};
template <class S>
concept ClicksElement = requires(S& s) {
  s.Click("CommandReset");
};
template <class S>
concept ReadsEveryElement = requires(S& s) {
  s.KommText.Text();
  s.KommText.Font();
  s.ShapeKomm.FillColor();
  s.CommandReset.Enabled();
  s.VWLanguage.Visible();
  s.Timer500.Interval();
  s.Check1.Def().left;
};
// GetSurface() yields a reference, and is_const_v is false for any reference type, hence the
// remove_reference in HostSurface.
static_assert(std::is_const_v<HostSurface> && ReadsEveryElement<HostSurface>);
static_assert(!SetsLabelText<HostSurface> && !SwitchesTimer<HostSurface> &&
              !SetsTimerInterval<HostSurface> && !SwitchesButton<HostSurface> &&
              !FillsLamp<HostSurface> && !ClicksElement<HostSurface>);
// The counterpart to the negated checks: if a setter were renamed, its concept would be false for
// every type and the negation would pass for the wrong reason. Here it would fail.
static_assert(SetsLabelText<Surface> && SwitchesTimer<Surface> && SetsTimerInterval<Surface> &&
              SwitchesButton<Surface> && FillsLamp<Surface>);

TEST_F(SurfaceStateTest, HostClicksThroughTheControlAndHearsOfTheSwitches) {
  Init();
  // 3500 ms lies past the start-up timer's 2000 ms and the further 1200 ms of the connection
  // timer, 3200 ms together.
  Run(Millis(3500));
  // The button is disabled in the layout, so it must have been enabled by now for the click to
  // report it going off.
  ASSERT_TRUE(Ctl().GetSurface().CommandReset.Enabled());
  struct Switches : SurfaceObserver {
    void EnabledChanged(std::string_view element, bool on) override {
      seen.push_back(std::string(element) + (on ? " on" : " off"));
      // A timer's name too is the layout's own, so that an observer may tell elements
      // apart by where their names lie.
      const auto layout = SurfaceLayout();
      // Compares addresses, not characters: a name with the same text in another buffer would land
      // in notLayouts.
      if (std::none_of(layout.begin(), layout.end(),
                       [&](const ElementDef& e) { return e.name.data() == element.data(); }))
        notLayouts.emplace_back(element);
    }
    std::vector<std::string> seen;
    std::vector<std::string> notLayouts;
  } switches;
  // Attached only after the start-up, so seen holds nothing but what the clicks cause.
  Ctl().SetSurfaceObserver(&switches);
  EXPECT_FALSE(Ctl().Click("KommText"));  // takes no clicks
  EXPECT_TRUE(Ctl().Click("CommandReset"));
  // The refused click on KommText must leave no entry; the accepted one first disables the button,
  // then starts the start-up timer again.
  EXPECT_THAT(switches.seen, ::testing::ElementsAre("CommandReset off", "TimerStart on"));
  EXPECT_THAT(switches.notLayouts, ::testing::IsEmpty());
  // The observer is a local of this test while the control belongs to the fixture and outlives it,
  // so it must be detached before it goes out of scope.
  Ctl().SetSurfaceObserver(nullptr);
}

}  // namespace
}  // namespace tarvik
