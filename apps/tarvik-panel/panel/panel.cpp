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

}  // namespace

Panel::Panel(EventLoop& loop, Tracer& tracer, PanelSetup setup)
    : loop_(loop), tracer_(tracer), reports_(std::move(setup.reports)) {
  texts_.setLanguage(setup.language);
  if (!setup.textsFile.empty()) texts_.loadFile(setup.textsFile);

  module_ = std::make_unique<Module>();
  module_->setTimeFormat(setup.timeLocale.empty() ? UserLocale() : std::locale(setup.timeLocale));
  if (!setup.appDir.empty()) module_->setApplicationPath(AsLibraryFolder(setup.appDir));
  // The log file's name is the folder's path with the file name appended, so it lies in
  // the folder's parent; the trace names it from there.
  logRoot_ = std::filesystem::path(module_->applicationPath()).parent_path().string();
  tracer_.setLogRoot(logRoot_);

  module_->setStoreFactory([this, inner = std::move(setup.store)] {
    auto s = std::make_unique<TracedStore>(tracer_, faults_, inner ? inner() : nullptr);
    store_ = s.get();
    return s;
  });
  module_->setMessengerFactory([this]() -> std::shared_ptr<ErrorMessenger> {
    if (messengerFails_) return nullptr;
    return std::make_shared<TracedMessenger>(tracer_, reports_);
  });
  module_->setLogFiles(std::make_shared<TracedLogFiles>(tracer_, std::make_shared<DiskLogFiles>()));
  if (setup.registerDevice) {
    setup.registerDevice(serverClasses_);
  } else {
    // A slow or hanging unit takes the loop's time: virtual time in a scenario, the
    // loop thread's time in real time.
    units_ = std::make_shared<SimulatedUnits>([&loop](Millis d) { loop.consume(d); });
    RegisterSimulatedUnits(serverClasses_, units_);
  }
  RegisterTracedClasses(module_->classes(), serverClasses_, tracer_);
}

Panel::~Panel() {
  for (auto& pc : controls_)
    if (pc->control) destroy(*pc);
}

void Panel::destroy(PanelControl& pc) {
  if (watcher_) watcher_->destroying(pc);
  Tracer::Scope scope(tracer_, pc.name);
  // The control may live on until a handler suspended in a yield returns.
  pc.control.reset();
}

bool Panel::click(PanelControl& pc, std::string_view name) {
  if (!pc.control) throw PanelError("control '" + pc.name + "' was destroyed");
  Tracer::Scope scope(tracer_, pc.name);
  return pc.control->click(name);  // the control may be gone afterwards
}

PanelControl& Panel::add(const std::string& name) {
  for (const auto& pc : controls_)
    if (pc->name == name) throw PanelError("a control named '" + name + "' exists already");
  auto pc = std::make_unique<PanelControl>(loop_, texts_, tracer_, name);
  pc->control = Tarvik::Create(pc->site, *module_);
  pc->control->setSurfaceObserver(&pc->surfaceObserver);
  controls_.push_back(std::move(pc));
  selected_ = controls_.back().get();
  if (watcher_) watcher_->added(*selected_);
  return *selected_;
}

void Panel::select(const std::string& name) {
  for (auto& pc : controls_) {
    if (pc->name == name) {
      selected_ = pc.get();
      return;
    }
  }
  throw PanelError("no control named '" + name + "'");
}

PanelControl& Panel::selected() {
  if (!selected_) throw PanelError("no control on the panel (new makes one)");
  if (!selected_->control) throw PanelError("control '" + selected_->name + "' was destroyed");
  return *selected_;
}

TracedStore& Panel::store() {
  module_->processVariables();  // made on first use, by another screen as by a control
  return *store_;
}

std::string Panel::variableName(const std::string& suffix) {
  const TarvikState& s = selected().control->state();
  return ProcessVariableName(s.MaschinenBezeichnung, s.Nummer, suffix);
}

Variant Panel::screenRead(const std::string& suffix) {
  return store().screens().ReadValue(variableName(suffix));
}

void Panel::screenWrite(const std::string& suffix, const Variant& value) {
  store().screens().WriteValue(variableName(suffix), value);
}

std::optional<Answer> Panel::answer(std::string what, Variant value) {
  if (tracer_.on())
    tracer_.line(selected_ ? selected_->name : std::string(), "value")
        .text("what", what)
        .value("value", value)
        .write();
  return Answer{std::move(what), std::move(value)};
}

SimulatedUnits& Panel::builtinUnits() {
  if (!units_)
    throw PanelError("the unit commands act on the built-in units; this panel has a real one");
  return *units_;
}

void Panel::changeUnits(const Command& c, const std::function<void(SimulatedUnit&)>& change) {
  if (c.unit)
    change(builtinUnits().unit(*c.unit));
  else
    builtinUnits().all(change);
}

const SimulatedUnit& Panel::unitToRead(const Command& c) {
  SimulatedUnits& units = builtinUnits();
  if (c.unit) return units.unit(*c.unit);
  if (selected_ && selected_->control) return units.unit(selected_->control->state().Nummer);
  return units.defaults();
}

std::optional<Answer> Panel::run(const Command& c) {
  using K = CommandKind;
  switch (c.kind) {
    case K::New:
      add(c.name);
      return std::nullopt;
    case K::Use:
      select(c.name);
      return std::nullopt;
    case K::Destroy:
      destroy(selected());
      return std::nullopt;
    case K::Init: {
      PanelControl& pc = selected();
      Tracer::Scope scope(tracer_, pc.name);
      pc.control->Init(c.unitNumber, c.machineIndex, c.name, true);
      return std::nullopt;
    }
    case K::Start: {
      PanelControl& pc = selected();
      Tracer::Scope scope(tracer_, pc.name);
      pc.control->Start(true);
      return std::nullopt;
    }
    case K::Refresh: {
      PanelControl& pc = selected();
      Tracer::Scope scope(tracer_, pc.name);
      pc.control->Refresh(true);
      return std::nullopt;
    }
    case K::Terminate: {
      PanelControl& pc = selected();
      Tracer::Scope scope(tracer_, pc.name);
      pc.control->Terminate(c.flag);
      return std::nullopt;
    }
    case K::Height:
      selected().site.setHeight(static_cast<float>(c.height));
      return std::nullopt;
    case K::AbsoluteHoehe: {
      PanelControl& pc = selected();
      int32_t h = 0;
      {
        Tracer::Scope scope(tracer_, pc.name);
        h = pc.control->AbsoluteHoehe();
      }
      return answer("absolutehoehe", Variant::Long(h));
    }
    case K::Click:
      click(selected(), c.name);
      return std::nullopt;
    case K::PvSet:
      screenWrite(c.name, c.value);
      return std::nullopt;
    case K::PvGet:
      return answer("pv " + c.name, screenRead(c.name));
    case K::PvFail: {
      auto& faults = c.flag ? faults_.read : faults_.write;
      faults.insert_or_assign(variableName(c.name), RuntimeError(c.number, c.text, kStoreSource));
      return std::nullopt;
    }
    case K::PvHeal:
      faults_.read.clear();
      faults_.write.clear();
      return std::nullopt;
    case K::UnitUp:
      // A unit that is up answers: an injected error is gone with the fault.
      changeUnits(c, [](SimulatedUnit& u) {
        u.up();
        u.clearError();
      });
      return std::nullopt;
    case K::UnitDown:
      changeUnits(c, [](SimulatedUnit& u) { u.down(); });
      return std::nullopt;
    case K::UnitHang:
      changeUnits(c, [](SimulatedUnit& u) { u.hang(); });
      return std::nullopt;
    case K::UnitLatency:
      changeUnits(c, [&c](SimulatedUnit& u) { u.setLatency(Millis(c.number)); });
      return std::nullopt;
    case K::UnitError:
      changeUnits(c, [&c](SimulatedUnit& u) { u.injectErrorAlways(c.number, c.text); });
      return std::nullopt;
    case K::UnitErrorNext:
      changeUnits(c, [&c](SimulatedUnit& u) { u.injectErrorNext(c.number, c.text); });
      return std::nullopt;
    case K::UnitVersion:
      changeUnits(c, [&c](SimulatedUnit& u) { u.setVersion(c.value); });
      return std::nullopt;
    case K::UnitSetTemp:
      changeUnits(c, [&c](SimulatedUnit& u) { u.setSetTemp(c.value); });
      return std::nullopt;
    case K::UnitGet: {
      const SimulatedUnit& unit = unitToRead(c);
      const std::string what =
          c.unit ? "unit " + std::to_string(*c.unit) + " " + c.name : "unit " + c.name;
      return answer(what, c.name == "version" ? unit.version() : unit.setTemp());
    }
    case K::Unregister:
      module_->classes().Unregister(kCommandClass);
      module_->classes().Unregister(kDataAccessClass);
      return std::nullopt;
    case K::Register:
      RegisterTracedClasses(module_->classes(), serverClasses_, tracer_);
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
      if (c.name.empty())
        module_->setApplicationPath(c.name);
      else
        module_->setApplicationPath(AsLibraryFolder(
            p.is_absolute() ? c.name : (std::filesystem::path(logRoot_) / p).string()));
      return std::nullopt;
    }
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

void AddUnitControls(Panel& panel, const std::vector<int16_t>& units, int16_t machineIndex,
                     const std::string& designation, const std::map<int16_t, UnitInit>& own) {
  for (int16_t unit : units) {
    panel.add(std::to_string(unit));
    Command init{};
    init.kind = CommandKind::Init;
    init.unitNumber = unit;
    init.machineIndex = machineIndex;
    init.name = designation;
    if (auto it = own.find(unit); it != own.end()) {
      init.machineIndex = it->second.machineIndex;
      init.name = it->second.designation;
    }
    panel.run(init);
  }
  panel.select(std::to_string(units.front()));
}

}  // namespace tarvik::panel
