// The control's fixed surface: its elements with their design-time settings, in the
// order the surface defines them (also their stacking order, first on top).
#include <array>

#include "tarvik/surface.h"

namespace tarvik {
namespace {

using K = ElementKind;

// name, kind, left, top, width, height, hasSize, caption, tab index, enabled at start,
// text key, font points, label setting, handler.
constexpr std::array<ElementDef, 15> kLayout{{
    {"Check1", K::CheckBox, 5580, 735, 2715, 240, true, "20 mal ", 4, true, "", 0, 0, ""},
    {"Command3", K::PushButton, 6375, 210, 750, 270, true, "Command3", 3, true, "", 0, 0, ""},
    {"Command2", K::PushButton, 5190, 180, 960, 300, true, "Command2", 2, true, "", 0, 0, ""},
    {"Command1", K::PushButton, 3810, 165, 1200, 300, true, "Command1", 1, true, "", 0, 0, ""},
    {"TimerVerbindungsAufbau", K::Timer, 3900, 705, 0, 0, false, "", -1, false, "", 0, 0,
     "TimerVerbindungsAufbau_Timer"},
    {"CommandReset", K::PushButton, 10590, 60, 600, 390, true, "Reset", 0, false, "", 0, 0,
     "CommandReset_Click"},
    {"Timer500", K::Timer, 2940, 765, 0, 0, false, "", -1, false, "", 0, 0, "Timer500_Timer"},
    {"TimerStart", K::Timer, 90, 780, 0, 0, false, "", -1, false, "", 0, 0, "TimerStart_Timer"},
    {"FehlerText", K::Label, 3465, 765, 7725, 330, true, "", -1, true, "", 9.75, 2, ""},
    {"FehlerBeschriftung", K::Label, 330, 765, 3075, 330, true, "", -1, true, "@Quorvex.System.2",
     9.75, 2, ""},
    {"KommText", K::Label, 3465, 435, 7725, 330, true, "", -1, true, "", 9.75, 2, ""},
    {"KommBeschriftung", K::Label, 330, 435, 3075, 330, true, "", -1, true, "@Quorvex.System.1",
     9.75, 2, ""},
    {"Überschrift", K::Label, 45, 45, 11145, 390, true, "", -1, true, "", 14.25, 0, ""},
    {"VWLanguage", K::LanguageSelector, 30, 765, 0, 0, false, "", -1, true, "", 0, 0, ""},
    {"ShapeKomm", K::Shape, 45, 465, 270, 270, true, "", -1, true, "", 0, 0, ""},
}};

constexpr const ElementDef& Def(std::string_view name) {
  for (const auto& e : kLayout)
    if (e.name == name) return e;
  return kLayout[0];  // unreachable: every name asked for is in the table
}

// A timer's name as the layout holds it: the same bytes as the timer's own, at the
// place the other elements' names lie too.
constexpr std::string_view kTimer500Name = Def("Timer500").name;
constexpr std::string_view kTimerStartName = Def("TimerStart").name;
constexpr std::string_view kTimerVerbindungsAufbauName = Def("TimerVerbindungsAufbau").name;

std::string_view LayoutName(const Surface& s, const Timer& t) noexcept {
  if (&t == &s.Timer500) return kTimer500Name;
  return &t == &s.TimerStart ? kTimerStartName : kTimerVerbindungsAufbauName;
}

}  // namespace

std::span<const ElementDef> SurfaceLayout() { return kLayout; }


Surface::Surface(EventLoop& loop, const LanguageTexts& texts, std::function<void()> onTimerStart,
                 std::function<void()> onTimerVerbindungsAufbau, std::function<void()> onTimer500,
                 std::function<void()> onCommandResetClick)
    // The timers keep their handlers in place: the control frees itself (and so its
    // surface) only as the last of its handlers returns.
    : Timer500(loop, "Timer500", 1000, std::move(onTimer500), Timer::KeptInPlace{}),
      KommText(Def("KommText"), observer_),
      FehlerText(Def("FehlerText"), observer_),
      Check1(Def("Check1"), observer_),
      Command3(Def("Command3"), observer_),
      Command2(Def("Command2"), observer_),
      Command1(Def("Command1"), observer_),
      TimerVerbindungsAufbau(loop, "TimerVerbindungsAufbau", 1200,
                             std::move(onTimerVerbindungsAufbau), Timer::KeptInPlace{}),
      CommandReset(Def("CommandReset"), observer_),
      TimerStart(loop, "TimerStart", 2000, std::move(onTimerStart), Timer::KeptInPlace{}),
      FehlerBeschriftung(Def("FehlerBeschriftung"), observer_),
      KommBeschriftung(Def("KommBeschriftung"), observer_),
      Ueberschrift(Def("Überschrift"), observer_),
      VWLanguage(Def("VWLanguage"), observer_, texts),
      ShapeKomm(Def("ShapeKomm"), observer_) {
  FehlerBeschriftung.ApplyKey(texts);
  KommBeschriftung.ApplyKey(texts);
  CommandReset.OnClick(std::move(onCommandResetClick));
  for (Timer* t : {&TimerVerbindungsAufbau, &Timer500, &TimerStart}) {
    // The timer asks before it switches: tell only real changes, as the buttons do. The
    // observer hears the layout's name, like every other element's, so that one that
    // tells a timer by the layout's names needs only compare where the name lies.
    t->SetObserver([this, t](const std::string&, bool on) {
      if (observer_ && t->Enabled() != on) observer_->EnabledChanged(LayoutName(*this, *t), on);
    });
  }
}

void Surface::SetObserver(SurfaceObserver* observer) { observer_ = observer; }

bool Surface::Click(std::string_view name) {
  if (name == "CommandReset") return CommandReset.Click();
  if (name == "Command1") return Command1.Click();
  if (name == "Command2") return Command2.Click();
  if (name == "Command3") return Command3.Click();
  if (name == "Check1") {
    Check1.Click();
    return true;
  }
  return false;
}

const Label* Surface::GetLabel(std::string_view name) const {
  for (const Label* l :
       {&FehlerText, &FehlerBeschriftung, &KommText, &KommBeschriftung, &Ueberschrift})
    if (l->Name() == name) return l;
  return nullptr;
}

}  // namespace tarvik
