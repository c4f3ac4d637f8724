/*
 * Runs the controls of one panel on a shared module and lets a trace, a meter and an outlet follow
 * what happens. The constructor chains the report receivers, installs the module's factories and
 * registers either a host's device or the built-in units; the meter is attached last and detached
 * first. Add() wires a control's surface to its observers, and Run() turns commands into calls on
 * the selected control, the store, the units or the module. Unit commands reach one numbered unit
 * or all of them, and fail on a panel with a real device. AddUnitControls() fills a panel with one
 * initialised control per unit.
 */
#include "panel/panel.h"

#include <filesystem>
#include <locale>
#include <utility>

#include "script/value_text.h"
#include "tarvik/library_folder.h"

namespace tarvik::panel {
namespace {

// A store fault carries the store's name as its source, as the runtime's own failures do.
constexpr const char* kStoreSource = "ProcessVariables";

// The panel's reports, then the outlet's: a report that the panel's view refuses (throws)
// reaches no one else either.
class OutletMessenger : public ErrorMessenger {
 public:
  // The inner receiver may be null, but the outlet must not be, as it is called without a check.
  OutletMessenger(std::shared_ptr<ErrorMessenger> inner, std::shared_ptr<PanelOutlet> outlet)
      : inner_(std::move(inner)), outlet_(std::move(outlet)) {}
  void ErrMessage(double number, const std::string& description, const std::string& source,
                  std::string reportText, bool first) override {
    // The text is passed on as a copy here, because the outlet still needs it on the next line.
    if (inner_) inner_->ErrMessage(number, description, source, reportText, first);
    outlet_->Report(number, description, source, reportText);
  }

 private:
  std::shared_ptr<ErrorMessenger> inner_;
  std::shared_ptr<PanelOutlet> outlet_;
};

}  // namespace

Panel::Panel(EventLoop& loop, Tracer& tracer, PanelSetup setup)
    : loop_(loop),
      tracer_(tracer),
      reports_(std::move(setup.reports)),
      outlet_(std::move(setup.outlet)),
      meter_(std::move(setup.meter)) {
  // A report goes to the panel's own view, then to the store's view of the operator's
  // screen; the meter counts it before either.
  if (outlet_) reports_ = std::make_shared<OutletMessenger>(std::move(reports_), outlet_);
  // Wrapped last, the meter stands outermost. With the traced messenger in front, a report passes
  // the trace, the meter, the panel's own view and then the outlet.
  if (meter_) reports_ = meter_->WatchReports(std::move(reports_));
  texts_.SetLanguage(setup.language);
  if (!setup.textsFile.empty()) texts_.LoadFile(setup.textsFile);

  module_ = std::make_unique<Module>();
  // An empty name takes the user's locale. A name the system does not know makes std::locale
  // throw, and the panel is then not built.
  module_->SetTimeFormat(setup.timeLocale.empty() ? UserLocale() : std::locale(setup.timeLocale));
  // Without a folder the module keeps its own path, from which the log root is then derived.
  if (!setup.appDir.empty()) module_->SetApplicationPath(AsLibraryFolder(setup.appDir));
  // The log file's name is the folder's path with the file name appended, so it lies in
  // the folder's parent; the trace names it from there.
  logRoot_ = std::filesystem::path(module_->ApplicationPath()).parent_path().string();
  tracer_.SetLogRoot(logRoot_);

  // Runs when the module makes its store, not here. The write watcher holds a bare pointer to the
  // meter, so the meter has to stay alive as long as the store can still be written.
  module_->SetStoreFactory([this, inner = std::move(setup.store)] {
    auto s = std::make_unique<TracedStore>(tracer_, faults_, inner ? inner() : nullptr);
    store_ = s.get();
    if (meter_)
      s->WatchWrites([meter = meter_.get()](const std::string& name, const Variant& value,
                                            const Variant& status) {
        meter->StoreWritten(name, value, status);
      });
    return s;
  });
  // Asked anew for each messenger the module wants, so MessengerFail and MessengerOk take effect
  // from the next request on.
  module_->SetMessengerFactory([this]() -> std::shared_ptr<ErrorMessenger> {
    if (messengerFails_) return nullptr;
    return std::make_shared<TracedMessenger>(tracer_, reports_);
  });
  module_->SetLogFiles(std::make_shared<TracedLogFiles>(tracer_, std::make_shared<DiskLogFiles>()));
  // A host's device and the built-in units exclude each other. units_ stays null with a real
  // device, and BuiltinUnits() relies on that to refuse the unit commands.
  if (setup.registerDevice) {
    setup.registerDevice(serverClasses_);
  } else {
    // A slow or hanging unit takes the loop's time: virtual time in a scenario, the
    // loop thread's time in real time.
    units_ = std::make_shared<SimulatedUnits>([&loop](Millis d) { loop.Consume(d); });
    RegisterSimulatedUnits(serverClasses_, units_);
  }
  // The meter is told when the device's classes are in place and before the traced ones are
  // registered over them.
  if (meter_) meter_->DevicesRegistered(serverClasses_);
  RegisterTracedClasses(module_->Classes(), serverClasses_, tracer_);
  // Comes last, so the meter gets a panel whose module, factories and classes are all set up.
  if (meter_) meter_->Attached(*this);
}

// The meter lets go before the first control is destroyed, so it is not attached to a panel that
// is being taken apart.
Panel::~Panel() {
  if (meter_) meter_->Detaching();
  for (auto& pc : controls_)
    if (pc->control) Destroy(*pc);
}

void Panel::Destroy(PanelControl& pc) {
  // Told before the reset, while pc.control can still be used.
  if (watcher_) watcher_->Destroying(pc);
  Tracer::Scope scope(tracer_, pc.name);
  // The control may live on until a handler suspended in a yield returns.
  pc.control.reset();
}

// Returns what the control's own Click reports. A destroyed control is refused here, because a
// caller may hold an entry that is not the selected one.
bool Panel::Click(PanelControl& pc, std::string_view name) {
  if (!pc.control) throw PanelError("control '" + pc.name + "' was destroyed");
  Tracer::Scope scope(tracer_, pc.name);
  return pc.control->Click(name);  // the control may be gone afterwards
}

// Names are compared with those of destroyed controls as well, because entries are not removed
// from the list. The new control becomes the selected one.
PanelControl& Panel::Add(const std::string& name) {
  for (const auto& pc : controls_)
    if (pc->name == name) throw PanelError("a control named '" + name + "' exists already");
  auto pc = std::make_unique<PanelControl>(loop_, texts_, tracer_, name);
  pc->control = Tarvik::Create(pc->site, *module_);
  // The outlet is asked once the control exists, and may return null to leave this one alone.
  if (outlet_) pc->outletObserver = outlet_->Follow(*pc);
  if (pc->outletObserver) {
    // Both ends of the fan-out belong to the same entry, which holds them by address. The surface
    // takes a single observer, so this one object stands for the trace and the outlet.
    pc->outward = std::make_unique<SurfaceFanOut>(&pc->surfaceObserver, pc->outletObserver.get());
    pc->control->SetSurfaceObserver(pc->outward.get());
  } else {
    pc->control->SetSurfaceObserver(&pc->surfaceObserver);
  }
  // Moves only the pointer, so the addresses handed out above stay valid.
  controls_.push_back(std::move(pc));
  selected_ = controls_.back().get();
  // The watcher hears last, when the control is already listed, observed and selected.
  if (watcher_) watcher_->Added(*selected_);
  return *selected_;
}

void Panel::Select(const std::string& name) {
  for (auto& pc : controls_) {
    if (pc->name == name) {
      selected_ = pc.get();
      return;
    }
  }
  throw PanelError("no control named '" + name + "'");
}

// Tells an empty panel apart from a selected control that has been destroyed, as destroying one
// leaves the selection on its entry.
PanelControl& Panel::Selected() {
  if (!selected_) throw PanelError("no control on the panel (new makes one)");
  if (!selected_->control) throw PanelError("control '" + selected_->name + "' was destroyed");
  return *selected_;
}

// store_ is set by the store factory, so the module has to be asked first, or the pointer could
// still be null.
TracedStore& Panel::Store() {
  module_->GetProcessVariables();  // made on first use, by another screen as by a control
  return *store_;
}

// Built from the selected control's current designation and number, so it throws when there is no
// such control.
std::string Panel::VariableName(const std::string& suffix) {
  const TarvikState& s = Selected().control->State();
  return ProcessVariableName(s.MaschinenBezeichnung, s.Nummer, suffix);
}

Variant Panel::ScreenRead(const std::string& suffix) {
  return Store().Screens().ReadValue(VariableName(suffix));
}

void Panel::ScreenWrite(const std::string& suffix, const Variant& value) {
  Store().Screens().WriteValue(VariableName(suffix), value);
}

std::optional<Answer> Panel::GetAnswer(std::string what, Variant value) {
  // Written before the moves below, which leave `what` and `value` without their content.
  if (tracer_.On())
    tracer_.Line(selected_ ? selected_->name : std::string(), "value")
        .Text("what", what)
        .Value("value", value)
        .Write();
  return Answer{std::move(what), std::move(value)};
}

SimulatedUnits& Panel::BuiltinUnits() {
  if (!units_)
    throw PanelError("the unit commands act on the built-in units; this panel has a real one");
  return *units_;
}

// A number given with the command picks one unit, and 0 counts as given; without a number the
// change goes to all units.
void Panel::ChangeUnits(const Command& c, const std::function<void(SimulatedUnit&)>& change) {
  if (c.unit)
    change(BuiltinUnits().Unit(*c.unit));
  else
    BuiltinUnits().All(change);
}

// Without a number the selected control's unit is read, and without a live control the defaults,
// so reading needs no control. For example, "unit get version" with a control on unit 4 reads unit
// 4.
const SimulatedUnit& Panel::UnitToRead(const Command& c) {
  SimulatedUnits& units = BuiltinUnits();
  if (c.unit) return units.Unit(*c.unit);
  if (selected_ && selected_->control) return units.Unit(selected_->control->State().Nummer);
  return units.Defaults();
}

// Commands without an answer return nullopt. Errors from the controls, the store or the units pass
// through to the caller.
std::optional<Answer> Panel::Run(const Command& c) {
  using K = CommandKind;
  switch (c.kind) {
    case K::New:
      Add(c.name);
      return std::nullopt;
    case K::Use:
      Select(c.name);
      return std::nullopt;
    case K::Destroy:
      Destroy(Selected());
      return std::nullopt;
    case K::Init: {
      PanelControl& pc = Selected();
      Tracer::Scope scope(tracer_, pc.name);
      pc.control->Init(c.unitNumber, c.machineIndex, c.name, true);
      return std::nullopt;
    }
    case K::Start: {
      PanelControl& pc = Selected();
      Tracer::Scope scope(tracer_, pc.name);
      pc.control->Start(true);
      return std::nullopt;
    }
    case K::Refresh: {
      PanelControl& pc = Selected();
      Tracer::Scope scope(tracer_, pc.name);
      pc.control->Refresh(true);
      return std::nullopt;
    }
    case K::Terminate: {
      PanelControl& pc = Selected();
      Tracer::Scope scope(tracer_, pc.name);
      pc.control->Terminate(c.flag);
      return std::nullopt;
    }
    case K::Height:
      Selected().site.SetHeight(static_cast<float>(c.height));
      return std::nullopt;
    case K::AbsoluteHoehe: {
      PanelControl& pc = Selected();
      // Declared outside the scope, so that the scope ends before the answer is traced.
      int32_t h = 0;
      {
        Tracer::Scope scope(tracer_, pc.name);
        h = pc.control->AbsoluteHoehe();
      }
      return GetAnswer("absolutehoehe", Variant::Long(h));
    }
    case K::Click:
      Click(Selected(), c.name);
      return std::nullopt;
    case K::PvSet:
      ScreenWrite(c.name, c.value);
      return std::nullopt;
    case K::PvGet:
      return GetAnswer("pv " + c.name, ScreenRead(c.name));
    case K::PvFail: {
      auto& faults = c.flag ? faults_.read : faults_.write;
      // Keyed by the full name as it is now: a repeated command replaces the fault, and a later
      // Init of the control does not move it.
      faults.insert_or_assign(VariableName(c.name), RuntimeError(c.number, c.text, kStoreSource));
      return std::nullopt;
    }
    case K::PvHeal:
      faults_.read.clear();
      faults_.write.clear();
      return std::nullopt;
    case K::UnitUp:
      // A unit that is up answers: an injected error is gone with the fault.
      ChangeUnits(c, [](SimulatedUnit& u) {
        u.Up();
        u.ClearError();
      });
      return std::nullopt;
    case K::UnitDown:
      ChangeUnits(c, [](SimulatedUnit& u) { u.Down(); });
      return std::nullopt;
    case K::UnitHang:
      ChangeUnits(c, [](SimulatedUnit& u) { u.Hang(); });
      return std::nullopt;
    case K::UnitLatency:
      ChangeUnits(c, [&c](SimulatedUnit& u) { u.SetLatency(Millis(c.number)); });
      return std::nullopt;
    case K::UnitError:
      ChangeUnits(c, [&c](SimulatedUnit& u) { u.InjectErrorAlways(c.number, c.text); });
      return std::nullopt;
    case K::UnitErrorNext:
      ChangeUnits(c, [&c](SimulatedUnit& u) { u.InjectErrorNext(c.number, c.text); });
      return std::nullopt;
    case K::UnitVersion:
      ChangeUnits(c, [&c](SimulatedUnit& u) { u.SetVersion(c.value); });
      return std::nullopt;
    case K::UnitSetTemp:
      ChangeUnits(c, [&c](SimulatedUnit& u) { u.SetSetTemp(c.value); });
      return std::nullopt;
    case K::UnitGet: {
      const SimulatedUnit& unit = UnitToRead(c);
      // The number appears only if the command gave one: "unit 3 version" against "unit version",
      // even when the latter was read from the selected control's unit.
      const std::string what =
          c.unit ? "unit " + std::to_string(*c.unit) + " " + c.name : "unit " + c.name;
      return GetAnswer(what, c.name == "version" ? unit.Version() : unit.SetTemp());
    }
    case K::Unregister:
      module_->Classes().Unregister(kCommandClass);
      module_->Classes().Unregister(kDataAccessClass);
      return std::nullopt;
    case K::Register:
      // The same call as in the constructor. It can restore the classes because Unregister leaves
      // serverClasses_ untouched.
      RegisterTracedClasses(module_->Classes(), serverClasses_, tracer_);
      return std::nullopt;
    case K::MessengerFail:
      messengerFails_ = true;
      return std::nullopt;
    case K::MessengerOk:
      messengerFails_ = false;
      return std::nullopt;
    case K::AppDir: {
      // A relative folder is taken from where the starting folder lies, so that a
      // scenario names its folders without knowing where it runs.
      std::filesystem::path p(c.name);
      // The empty name goes to the module unchanged, past AsLibraryFolder. Relative names start
      // from logRoot_, which this command does not move, so with a root of /demo the name "b"
      // means /demo/b however often the folder was changed before.
      if (c.name.empty())
        module_->SetApplicationPath(c.name);
      else
        module_->SetApplicationPath(AsLibraryFolder(
            p.is_absolute() ? c.name : (std::filesystem::path(logRoot_) / p).string()));
      return std::nullopt;
    }
    // These fall out of the switch to the throw below, since only the caller that drives the loop
    // can carry them out.
    case K::Time:
    case K::Wait:
    case K::Write:
    case K::Read:
    case K::Help:
    case K::Quit:
      break;
  }
  throw PanelError("this command belongs to the one who drives the loop");
}

// `units` must hold at least one number, as the first is selected at the end. A number listed
// twice makes Add() throw, and the controls made up to then stay on the panel.
void AddUnitControls(Panel& panel, const std::vector<int16_t>& units, int16_t machineIndex,
                     const std::string& designation, const std::map<int16_t, UnitInit>& own) {
  for (int16_t unit : units) {
    // Add() also selects the new control, which is why the Init below reaches it.
    panel.Add(std::to_string(unit));
    Command init{};
    init.kind = CommandKind::Init;
    init.unitNumber = unit;
    init.machineIndex = machineIndex;
    init.name = designation;
    // An entry in `own` replaces both values together. With units 3 and 5, index 1 and an entry
    // for 5 with index 2, control "3" gets 1 and control "5" gets 2.
    if (auto it = own.find(unit); it != own.end()) {
      init.machineIndex = it->second.machineIndex;
      init.name = it->second.designation;
    }
    panel.Run(init);
  }
  // The loop leaves the last control selected, so the first is chosen again.
  panel.Select(std::to_string(units.front()));
}

}  // namespace tarvik::panel
