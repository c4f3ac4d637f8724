/*
 * Builds a panel around one module and carries out the commands that act on it. The constructor
 * puts traced wrappers in front of the module's store, messenger, log files and server classes,
 * partly as factories that run later and read the panel's members at that time. run() maps a
 * command to a call on the selected control, the store, the simulated unit or the module, so a
 * control has to be added before the commands that need one. Destroying a control empties its
 * entry but keeps it in the list. The fan-out methods pass each surface event to the trace and, if
 * there is one, to a display.
 */
#include "panel.h"

#include <filesystem>
#include <utility>

#include "value_text.h"

namespace tarvik::panel {
namespace {

// A store fault carries the store's name as its source, as the runtime's own failures do.
constexpr const char* kStoreSource = "ProcessVariables";

}  // namespace

Panel::Panel(EventLoop& loop, Tracer& tracer, PanelSetup setup)
    : loop_(loop), tracer_(tracer), reports_(std::move(setup.reports)) {
  // The language is chosen before the host's table is loaded over the built-in texts.
  texts_.setLanguage(setup.language);
  if (!setup.textsFile.empty()) texts_.loadFile(setup.textsFile);

  module_ = std::make_unique<Module>();
  if (!setup.appDir.empty()) {
    std::error_code ec;
    std::string dir = std::filesystem::absolute(setup.appDir, ec).string();
    // If the path cannot be made absolute, the folder is used as it was given, and the constructor
    // does not fail for it.
    module_->setApplicationPath(ec ? setup.appDir : dir);
  }
  // The log file's name is the folder's path with the file name appended, so it lies in
  // the folder's parent; the trace names it from there.
  logRoot_ = std::filesystem::path(module_->applicationPath()).parent_path().string();
  // The root is taken from the module's own path, so it is also right when no folder was set up. A
  // path of /demo/app gives /demo.
  tracer_.setLogRoot(logRoot_);

  // The factory keeps `this` and runs only when the module makes its store, so store_ is null
  // until then. Without a host's store the wrapper gets a null inner one. The module owns the
  // result, and store_ only points to it.
  module_->setStoreFactory([this, inner = std::move(setup.store)] {
    auto s = std::make_unique<TracedStore>(tracer_, faults_, inner ? inner() : nullptr);
    store_ = s.get();
    return s;
  });
  // messengerFails_ is read at each call, so the commands that switch it act on the next messenger
  // the module asks for. Null is how a failure to make one is played.
  module_->setMessengerFactory([this]() -> std::shared_ptr<ErrorMessenger> {
    if (messengerFails_) return nullptr;
    return std::make_shared<TracedMessenger>(tracer_, reports_);
  });
  module_->setLogFiles(std::make_shared<TracedLogFiles>(tracer_, std::make_shared<DiskLogFiles>()));
  // A slow or hanging unit takes the loop's time: virtual time in a scenario, the
  // loop thread's time in real time.
  module_->simulatedUnit().setConsume([&loop](Millis d) { loop.consume(d); });
  builtinUnit_ = !setup.registerDevice;
  if (setup.registerDevice)
    setup.registerDevice(serverClasses_);
  else
    module_->simulatedUnit().registerIn(serverClasses_);
  // serverClasses_ has to be filled by now, because the traced classes make their objects through
  // it.
  RegisterTracedClasses(module_->classes(), serverClasses_, tracer_);
}

// The trace hears first, so a change that it refuses by throwing does not reach the display. The
// other change methods keep this order.
void SurfaceFanOut::textChanged(std::string_view element, const std::string& text) {
  trace_.textChanged(element, text);
  if (display_) display_->textChanged(element, text);
}

void SurfaceFanOut::fillChanged(std::string_view element, Color color) {
  trace_.fillChanged(element, color);
  if (display_) display_->fillChanged(element, color);
}

void SurfaceFanOut::enabledChanged(std::string_view element, bool enabled) {
  trace_.enabledChanged(element, enabled);
  if (display_) display_->enabledChanged(element, enabled);
}

void SurfaceFanOut::checkChanged(std::string_view element, bool checked) {
  trace_.checkChanged(element, checked);
  if (display_) display_->checkChanged(element, checked);
}

void SurfaceFanOut::eventStarted(std::string_view element) {
  trace_.eventStarted(element);
  if (display_) display_->eventStarted(element);
}

void SurfaceFanOut::eventEnded(std::string_view element) {
  // The trace's attribution ends last, as it began first.
  if (display_) display_->eventEnded(element);
  trace_.eventEnded(element);
}

// Controls already destroyed are skipped, since their entries are still in the list. Going through
// destroy() gives the watcher and the trace the same sequence as the command does.
Panel::~Panel() {
  for (auto& pc : controls_)
    if (pc->control) destroy(*pc);
}

void Panel::destroy(PanelControl& pc) {
  // The watcher is told while the control still exists, so it can still look at it.
  if (watcher_) watcher_->destroying(pc);
  Tracer::Scope scope(tracer_, pc.name);
  // The control may live on until a handler suspended in a yield returns.
  pc.control.reset();
}

// The entry outlives its control, so pc and its name stay valid for the scope even when the
// click's handler destroys the control.
bool Panel::click(PanelControl& pc, std::string_view name) {
  if (!pc.control) throw PanelError("control '" + pc.name + "' was destroyed");
  Tracer::Scope scope(tracer_, pc.name);
  return pc.control->surface().click(name);  // the control may be gone afterwards
}

// A destroyed control's name stays taken, as its entry remains. If creating the control throws,
// neither the list nor the selection has changed.
PanelControl& Panel::add(const std::string& name) {
  for (const auto& pc : controls_)
    if (pc->name == name) throw PanelError("a control named '" + name + "' exists already");
  auto pc = std::make_unique<PanelControl>(loop_, texts_, tracer_, name);
  // The control is made on the entry's own site. The entry lies on the heap, so the site and the
  // observer keep their addresses when the list grows.
  pc->control = Tarvik::Create(pc->site, *module_);
  pc->control->surface().setObserver(&pc->surfaceObserver);
  controls_.push_back(std::move(pc));
  selected_ = controls_.back().get();
  if (watcher_) watcher_->added(*selected_);
  return *selected_;
}

// A destroyed control can be selected too; selected() then throws when a command needs it.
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

// The name follows the control's present state, so after another Init the same suffix can mean
// another variable.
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
  // The trace gets its copy before both values are moved into the answer. The name is empty if no
  // control was ever made.
  if (tracer_.on()) {
    Json f;
    f["what"] = what;
    f["value"] = ValueText(value);
    tracer_.emit(selected_ ? selected_->name : std::string(), "value", f);
  }
  return Answer{std::move(what), std::move(value)};
}

std::optional<Answer> Panel::run(const Command& c) {
  using K = CommandKind;
  SimulatedUnit& unit = module_->simulatedUnit();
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
      pc.control->Init(c.nummer, c.maschine, c.name, true);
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
      // The scope closes before the answer is traced, so only the call itself runs under it.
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
      // The flag picks reads, otherwise writes. The fault is stored under the full variable name,
      // so a second one for the same variable replaces the first, and it stays on that name when
      // the control is initialised anew.
      auto& faults = c.flag ? faults_.read : faults_.write;
      faults.insert_or_assign(variableName(c.name), RuntimeError(c.number, c.text, kStoreSource));
      return std::nullopt;
    }
    case K::PvHeal:
      // Heals the faults of all variables, not only those of the selected control.
      faults_.read.clear();
      faults_.write.clear();
      return std::nullopt;
    case K::UnitUp:
      // A unit that is up answers: an injected error is gone with the fault.
      unit.up();
      unit.clearError();
      return std::nullopt;
    case K::UnitDown:
      unit.down();
      return std::nullopt;
    case K::UnitHang:
      unit.hang();
      return std::nullopt;
    case K::UnitLatency:
      unit.setLatency(Millis(c.number));
      return std::nullopt;
    case K::UnitError:
      unit.injectErrorAlways(c.number, c.text);
      return std::nullopt;
    case K::UnitErrorNext:
      unit.injectErrorNext(c.number, c.text);
      return std::nullopt;
    case K::UnitVersion:
      unit.setVersion(c.value);
      return std::nullopt;
    case K::UnitSetTemp:
      unit.setSetTemp(c.value);
      return std::nullopt;
    case K::UnitGet:
      // Any name other than "version" is answered with the set temperature.
      return answer("unit " + c.name, c.name == "version" ? unit.version() : unit.setTemp());
    case K::Unregister:
      // Only the module's registry loses the classes. serverClasses_ keeps its own, so Register
      // can put the traced ones back.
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
      // logRoot_ stays as the constructor set it, so relative folders do not build on each other:
      // from /demo/app, "b" gives /demo/b and a later "c" gives /demo/c. An empty name is passed
      // on as it is, since joining it would give the root itself.
      module_->setApplicationPath(p.is_absolute() || c.name.empty()
                                      ? c.name
                                      : (std::filesystem::path(logRoot_) / p).string());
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

}  // namespace tarvik::panel
