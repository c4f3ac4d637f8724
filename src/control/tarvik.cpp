// The control shell: creation and release for the host, the public members, Init and
// the teardown.
#include "control/tarvik_impl.h"

#include <cassert>
#include <iterator>
#include <string_view>

#include "control/control_pool.h"
#include "control/handler_scope.h"
#include "diagnostics/error_scope.h"
#include "platform/time_of_day_text.h"
#include "tarvik/process_variables.h"

namespace tarvik {

TarvikImpl::TarvikImpl(ControlSite& site, Module& module)
    : site_(site),
      module_(module),
      strand_(site.Loop()),
      surface_(site.Loop(), site.GetLanguageTexts(), Dispatch(kTimerStart),
               Dispatch(kTimerVerbindungsAufbau), Dispatch(kTimer500), Dispatch(kCommandReset)) {
  for (Timer* t : {&surface_.TimerStart, &surface_.TimerVerbindungsAufbau, &surface_.Timer500})
    t->SetStrand(&strand_);
  strand_.SetWarmHook(&TarvikImpl::WarmTick, this);
  ComposePvNames();
  ComposeDeviceItems();
}

const TarvikImpl::Event TarvikImpl::kTimerStart{"TimerStart", &TarvikImpl::TimerStart_Timer};
const TarvikImpl::Event TarvikImpl::kTimerVerbindungsAufbau{"TimerVerbindungsAufbau",
                                                    &TarvikImpl::TimerVerbindungsAufbau_Timer};
const TarvikImpl::Event TarvikImpl::kTimer500{"Timer500", &TarvikImpl::Timer500_Timer};
const TarvikImpl::Event TarvikImpl::kCommandReset{"CommandReset", &TarvikImpl::CommandReset_Click};

// The control is kept alive from before the observer hears of the event until after it
// has heard of its end, so an observer or the handler may let go of the control.
std::function<void()> TarvikImpl::Dispatch(const Event& event) {
  // Two pointers, which the function object keeps in itself: a tick then reads no
  // allocation of its own to find its handler.
  return [this, event = &event] {
    HandlerScope keep(*this);
    SurfaceObserver* o = surface_.Observer();
    // The handlers absorb their own failures; this only keeps what could still slip
    // out between their steps (an allocation failing), or an observer's failure, from
    // reaching the host's loop.
    try {
      if (o) o->EventStarted(event->element);
      (this->*event->handler)();
    } catch (...) {
    }
    try {
      if (o) o->EventEnded(event->element);
    } catch (...) {
    }
  };
}

TarvikImpl::~TarvikImpl() = default;

namespace {

// Made once and never destroyed: a host may let go of a control while its own statics
// are being destroyed.
ControlPool& Controls() {
  static ControlPool* const kPool = new ControlPool(sizeof(TarvikImpl));
  return *kPool;
}

}  // namespace

void* TarvikImpl::operator new(std::size_t size) {
  if (kControlsInPool && size == sizeof(TarvikImpl)) return Controls().Take();
  return ::operator new(size, std::align_val_t{ControlPool::kLine});
}

void TarvikImpl::operator delete(void* place, std::size_t size) noexcept {
  if (kControlsInPool && size == sizeof(TarvikImpl)) {
    Controls().Give(place);
  } else {
    ::operator delete(place, std::align_val_t{ControlPool::kLine});
  }
}

Tarvik::Ptr Tarvik::Create(ControlSite& site, Module& module) {
  return Ptr(new TarvikImpl(site, module));
}

void Tarvik::HostRelease::operator()(Tarvik* control) const noexcept {
  TarvikImpl& c = TarvikImpl::Of(*control);
  // The teardown runs as the control: after the outside call it may be waiting for. The
  // control may be freed inside, and is not touched afterwards.
  try {
    c.AsControl([&c] { c.ReleaseByHost(); });
  } catch (...) {
  }
}

// The public members: each is the record's own, reached without an indirection, and
// runs as the control (one of its handlers may be waiting for its unit).
void Tarvik::Init(const int16_t& Nummer, const int16_t& AktuelleMaschine,
                  const std::string& MaschinenBezeichnung, bool value) {
  TarvikImpl& c = TarvikImpl::Of(*this);
  c.AsControl([&] { c.Init(Nummer, AktuelleMaschine, MaschinenBezeichnung, value); });
}
void Tarvik::Start(bool value) { TarvikImpl::Of(*this).Start(value); }
int32_t Tarvik::AbsoluteHoehe() {
  TarvikImpl& c = TarvikImpl::Of(*this);
  int32_t result = 0;
  c.AsControl([&] { result = c.AbsoluteHoehe(); });
  return result;
}
void Tarvik::Refresh(const bool& value) {
  TarvikImpl& c = TarvikImpl::Of(*this);
  c.AsControl([&] { c.Refresh(value); });
}
void Tarvik::Terminate(const bool& value) {
  TarvikImpl& c = TarvikImpl::Of(*this);
  c.AsControl([&] { c.Terminate(value); });
}
InvokeResult Tarvik::Invoke(int32_t dispatchId, std::span<const Variant> args) {
  TarvikImpl& c = TarvikImpl::Of(*this);
  InvokeResult result;
  c.AsControl([&] { result = c.Invoke(dispatchId, args); });
  return result;
}
const Surface& Tarvik::GetSurface() const noexcept { return TarvikImpl::Of(*this).GetSurface(); }
bool Tarvik::Click(std::string_view name) {
  TarvikImpl& c = TarvikImpl::Of(*this);
  bool taken = false;
  c.AsControl([&] { taken = c.Click(name); });
  return taken;
}
void Tarvik::SetSurfaceObserver(SurfaceObserver* observer) {
  TarvikImpl::Of(*this).SetSurfaceObserver(observer);
}
const TarvikState& Tarvik::State() const noexcept { return TarvikImpl::Of(*this).State(); }
bool Tarvik::Waiting() const noexcept { return TarvikImpl::Of(*this).Waiting(); }
const void* Tarvik::StrandTag() const noexcept { return TarvikImpl::Of(*this).StrandTag(); }

void TarvikImpl::ReleaseByHost() noexcept {
  if (releasedByHost_) return;
  releasedByHost_ = true;
  // The host's terminate event: the teardown runs at once. It has no handler of its own;
  // a failure ends it and is reported, and never reaches the host.
  try {
    UserControl_Terminate();
  } catch (...) {
    ErrorScope(module_, "Tarvik.UserControl_Terminate").Handle(CurrentError());
  }
  assert(handlerDepth_ >= 0);
  if (handlerDepth_ == 0) delete this;
}

void TarvikImpl::ComposePvNames() {
  static_assert(std::size(kUnitVariableSuffixes) == std::tuple_size_v<decltype(pvNames_)>);
  for (std::size_t i = 0; i < pvNames_.size(); ++i)
    pvNames_[i] =
        VariableName(ProcessVariableName(MaschinenBezeichnung, Nummer, kUnitVariableSuffixes[i]));
}

// The status line's time follows the system's time format; the log keeps its own stamp.
std::string TarvikImpl::TimeNowText() const {
  std::string text;
  AppendTimeOfDayText(text, site_.Loop().TimeOfDay(), module_.TimeFormat(),
                      module_.TimeFormatIsTwentyFourHour());
  return text;
}

// Composed aside and swapped in: `target` is untouched by a failure, and the two buffers
// keep their capacity for the next text.
void TarvikImpl::SetTimedText(std::string& target, std::string_view what) {
  if (&target == &KommMeldung && kommMeldungTakenInto_ != nullptr) {
    *kommMeldungTakenInto_ = KommMeldung;
    kommMeldungTakenInto_ = nullptr;
  }
  timedText_.clear();
  AppendTimeOfDayText(timedText_, site_.Loop().TimeOfDay(), module_.TimeFormat(),
                      module_.TimeFormatIsTwentyFourHour());
  timedText_ += ' ';
  timedText_ += what;
  target.swap(timedText_);
}

void TarvikImpl::ComposeDeviceItems() {
  deviceItems_[static_cast<std::size_t>(Item::Version)] = GeraeteName + "\\Version";
  deviceItems_[static_cast<std::size_t>(Item::SetTemp)] = GeraeteName + "\\SetTemp";
}

void TarvikImpl::Init(const int16_t& nummer, const int16_t& aktuelleMaschine,
                  const std::string& maschinenBezeichnung, bool /*value*/) {
  HandlerScope keep(*this);
  ErrorScope onError(module_, "Tarvik.InitLet");
  // The arguments first, so that the fresh log below already carries the new name.
  onError.Step([&] {
    AktuelleMaschine = aktuelleMaschine;
    MaschinenBezeichnung = maschinenBezeichnung;
    Nummer = nummer;
    ComposePvNames();
  });
  // One device name for every unit: the device server knows the unit by this name.
  onError.Step([&] {
    GeraeteName = "HotmeltTest";
    ComposeDeviceItems();
  });
  onError.Step([&] { LogSchreiben("neu"); });
  onError.Step([&] { HoeheBeiInit = Variant::Single(site_.Height()).ToLong(); });
  onError.Step([&] {
    const std::string key =
        "@HotMeltTank." + MaschinenBezeichnung + ".Page" + std::to_string(Nummer) + ".0";
    const std::string text = surface_.VWLanguage.TextLookup(key);
    surface_.Ueberschrift.SetText(GeraeteName + " - " + text);
  });
  onError.Step([&] { KommObjekteAngelegt = true; });
  // A failed creation keeps the reference held before; a new object replaces (and so
  // releases) the old one.
  const CreationContext who{Nummer, AktuelleMaschine, MaschinenBezeichnung, &site_.Loop()};
  onError.Step([&] { KommandoObjekt = module_.Classes().CreateObject(kCommandClass, who); });
  onError.Step([&] { DatenZugriff = module_.Classes().CreateObject(kDataAccessClass, who); });
  if (KommObjekteAngelegt) {
    onError.Step([&] { CallStart(DatenZugriff); });
    onError.Step([&] { site_.Loop().ProcessPendingEvents(); });
  }
  onError.Step([&] {
    LogSchreiben(std::string("Tarvik.InitLet") + " A " +
                 BooleanText(surface_.TimerStart.Enabled()) + " " +
                 std::to_string(surface_.TimerStart.Interval()));
  });
  if (!Beenden) onError.Step([&] { surface_.TimerStart.SetEnabled(true); });
}

void TarvikImpl::Start(bool /*value*/) {}

int32_t TarvikImpl::AbsoluteHoehe() {
  HandlerScope keep(*this);
  ErrorScope onError(module_, "Tarvik.AbsoluteHoeheGet");
  int32_t result = 0;
  onError.Step([&] { result = HoeheBeiInit; });
  return result;
}

void TarvikImpl::Refresh(const bool& /*value*/) {
  HandlerScope keep(*this);
  ErrorScope onError(module_, "Tarvik.RefreshLet");
  onError.Step([&] { Anzeigen(); });
}

// The display is driven by the supervision tick; a refresh has nothing to add.
void TarvikImpl::Anzeigen() { ErrorScope onError(module_, "Tarvik.Anzeigen"); }

void TarvikImpl::Terminate(const bool& /*value*/) {
  HandlerScope keep(*this);
  ErrorScope onError(module_, "Tarvik.Terminate");
  onError.Step([&] { UserControl_Terminate(); });
}

// The teardown. It has no handler of its own: a failing step ends it there, so a failed
// state write leaves the server objects in place for the next teardown to try again.
void TarvikImpl::UserControl_Terminate() {
  Beenden = true;
  surface_.Timer500.SetEnabled(false);
  surface_.TimerStart.SetEnabled(false);
  surface_.TimerVerbindungsAufbau.SetEnabled(false);
  module_.GetProcessVariables().WriteVariable(PvName(Pv::Zustand), Variant::Integer(0));
  if (KommObjekteAngelegt) {
    KommObjekteAngelegt = false;
    KommandoObjekt.reset();
    DatenZugriff.reset();
  }
}

namespace {

// Converts one dispatch argument; a failure names the argument.
template <class F>
bool Convert(const Variant& arg, const char* what, F&& convert, InvokeResult& result) {
  try {
    convert(arg);
    return true;
  } catch (const RuntimeError& e) {
    result.status = InvokeResult::Status::BadArgument;
    result.message = std::string(what) + ": " + e.Description();
    return false;
  }
}

}  // namespace

InvokeResult TarvikImpl::Invoke(int32_t dispatchId, std::span<const Variant> args) {
  InvokeResult result;
  auto expect = [&](std::size_t n) {
    if (args.size() == n) return true;
    result.status = InvokeResult::Status::WrongArgumentCount;
    result.message =
        "member takes " + std::to_string(n) + " argument(s), got " + std::to_string(args.size());
    return false;
  };
  bool value = false;
  auto boolArg = [&](std::size_t i) {
    return Convert(
        args[i], "value", [&](const Variant& v) { value = v.ToBoolean(); }, result);
  };
  switch (dispatchId) {
    case dispid::kInit: {
      int16_t nummer = 0, maschine = 0;
      std::string bezeichnung;
      if (!expect(4) ||
          !Convert(
              args[0], "Nummer", [&](const Variant& v) { nummer = v.ToInteger(); }, result) ||
          !Convert(
              args[1], "AktuelleMaschine", [&](const Variant& v) { maschine = v.ToInteger(); },
              result) ||
          !Convert(
              args[2], "MaschinenBezeichnung",
              [&](const Variant& v) { bezeichnung = v.ToString(); }, result) ||
          !boolArg(3))
        return result;
      Init(nummer, maschine, bezeichnung, value);
      return result;
    }
    case dispid::kStart:
      if (expect(1) && boolArg(0)) Start(value);
      return result;
    case dispid::kAbsoluteHoehe:
      if (expect(0)) result.value = Variant::Long(AbsoluteHoehe());
      return result;
    case dispid::kRefresh:
      if (expect(1) && boolArg(0)) Refresh(value);
      return result;
    case dispid::kTerminate:
      if (expect(1) && boolArg(0)) Terminate(value);
      return result;
    default:
      result.status = InvokeResult::Status::UnknownMember;
      result.message = "no member with dispatch id " + std::to_string(dispatchId);
      return result;
  }
}

}  // namespace tarvik
