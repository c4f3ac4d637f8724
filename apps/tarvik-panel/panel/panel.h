// Controls on one panel: one module (so they share the store, the reporter and the
// built-in simulated units, one per unit number), each control on a site of its own, all
// on one loop. The module's
// store, log files, messenger and server classes are the traced wrappers, and the
// commands of the panel's language act on them as the operator, another screen or a
// fault would.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "panel/change_mark.h"
#include "script/script.h"
#include "script/trace.h"
#include "script/value_text.h"
#include "tarvik/simulated_unit.h"
#include "tarvik/surface_fan_out.h"
#include "tarvik/tarvik.h"

namespace tarvik::panel {

// A command that cannot be carried out now (no such control, one destroyed, ...).
class PanelError : public QuotingError {
 public:
  using QuotingError::QuotingError;
};

class Panel;

// Hears of what the controls do at the panel's interfaces, so that a plant's tools can
// count it (the metrics endpoint). The panel calls it on the loop's thread, never on the
// path of a steady tick: it sees the device objects' calls, the store's writes and the
// reports, each of which a steady tick makes none of.
class PanelMeter {
 public:
  virtual ~PanelMeter() = default;
  // The panel is made (the end of its constructor, before its first control), and is
  // going (the start of its destructor, while its controls are all still there).
  virtual void Attached(Panel& panel) = 0;
  virtual void Detaching() noexcept = 0;
  // The device's server classes, registered: the meter may register its own in their
  // place, which make their objects through the ones registered.
  virtual void DevicesRegistered(ClassRegistry& classes) = 0;
  // The reports go to the messenger returned, which hands each on to `next` (none: to no
  // one).
  virtual std::shared_ptr<ErrorMessenger> WatchReports(std::shared_ptr<ErrorMessenger> next) = 0;
  // A control's write that the store took, with the store's status (Boolean false: it left
  // the write out, and the control will make it again); the write has happened, so this
  // never throws.
  virtual void StoreWritten(const std::string& name, const Variant& value,
                            const Variant& status) noexcept = 0;
};

struct PanelControl;

// Hands what the operator sees to a store that shows it to the plant's other screens:
// each control's surface changes, behind the panel's own observers, and every report
// handed over to the panel's error-message component. Loop thread.
class PanelOutlet {
 public:
  virtual ~PanelOutlet() = default;
  // An observer of `pc`'s surface, kept with `pc` (which outlives its control); null: none.
  virtual std::unique_ptr<SurfaceObserver> Follow(const PanelControl& pc) = 0;
  virtual void Report(double number, const std::string& description, const std::string& source,
                      const std::string& text) = 0;
};

struct PanelSetup {
  // The folder that stands for the library's folder; empty for the library's own.
  std::string appDir;
  std::string language = "de";
  // A host's own text table, loaded over the built-in one (RuntimeError if it fails).
  std::string textsFile;
  // Gets every report after the trace (the terminal view); none in a scenario.
  std::shared_ptr<ErrorMessenger> reports;
  // Registers the server classes of a real unit (the traced classes then make their
  // objects through these); empty for the built-in simulated units.
  std::function<void(ClassRegistry&)> registerDevice;
  // The locale whose time format the status line shows: the C locale's unless told
  // otherwise, so that traces do not depend on the machine; "" is the user's locale (the
  // C locale's when the environment names one this machine lacks). A name this machine
  // lacks makes the panel's constructor throw std::runtime_error.
  std::string timeLocale = "C";
  // Makes the store the variables live in, shared with other programs (a broker's);
  // empty for the panel's own memory.
  std::function<std::unique_ptr<ProcessVariables>()> store;
  // Counts what the controls do (the metrics); none in a scenario.
  std::shared_ptr<PanelMeter> meter;
  // What of the panel the store shows besides the variables; null: nothing.
  std::shared_ptr<PanelOutlet> outlet;
};

struct PanelControl {
  PanelControl(EventLoop& loop, const LanguageTexts& texts, Tracer& tracer, std::string name)
      : name(name),
        site(loop, texts),
        observer(tracer, std::move(name)),
        changes(tracer.On() ? &observer : nullptr) {}
  std::string name;
  BasicSite site;
  // All three outlive the control, which may outlive `control`.
  TracingObserver observer;
  // Behind the trace: marks the control for the terminal view when a change went through.
  // Whether the tracer writes is fixed when it is made; one that does not is left out.
  ChangeMark changes;
  // The trace first (it attributes the control's calls, and a failing set must not
  // show), then the panel's display of the control when there is one (SetSecond).
  SurfaceFanOut surfaceObserver{&changes};
  // With an outlet: the observers above first, then the outlet's (the control's observer).
  std::unique_ptr<SurfaceObserver> outletObserver;
  std::unique_ptr<SurfaceFanOut> outward;
  Tarvik::Ptr control;  // empty once destroyed
};

// Hears of the controls as the panel makes and destroys them: a window that shows them.
class PanelWatcher {
 public:
  virtual ~PanelWatcher() = default;
  // `pc` was made and its surface observer set.
  virtual void Added(PanelControl& pc) = 0;
  // The host is about to destroy `pc.control`: the control may be freed inside that, or
  // later when a running handler of it returns. Let go of its surface now.
  virtual void Destroying(PanelControl& pc) = 0;
};

// The answer of absolutehoehe, pv get and unit get.
struct Answer {
  std::string what;
  Variant value;
};

class Panel {
 public:
  Panel(EventLoop& loop, Tracer& tracer, PanelSetup setup);
  ~Panel();  // the host destroys the controls still there, in the order they were made
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Makes a control and selects it (PanelError if the name is taken).
  PanelControl& Add(const std::string& name);
  void Select(const std::string& name);
  // The selected control, which must still exist.
  PanelControl& Selected();
  const std::vector<std::unique_ptr<PanelControl>>& Controls() const noexcept { return controls_; }

  // Tells `watcher` of every control made or destroyed from now on (null: no one). It
  // must outlive the panel, or be taken off first.
  void SetWatcher(PanelWatcher* watcher) noexcept { watcher_ = watcher; }

  // The operator clicks the element `name` of `pc`'s control, which must still exist.
  // Returns whether the click was taken (a disabled element ignores it).
  bool Click(PanelControl& pc, std::string_view name);

  // Carries out a command of the language, except time, wait and the commands of the
  // panel's input (write, read, help, quit), which belong to the one driving the loop.
  // Returns the answer of absolutehoehe, pv get and unit get, also traced as `value`.
  std::optional<Answer> Run(const Command& c);

  // As another screen, on the selected control's variables: past the trace and faults.
  Variant ScreenRead(const std::string& suffix);
  void ScreenWrite(const std::string& suffix, const Variant& value);
  // The selected control's variable name with `suffix`.
  std::string VariableName(const std::string& suffix);

  Module& GetModule() noexcept { return *module_; }
  // Whether the controls talk to the built-in simulated units (not a real one).
  bool BuiltinUnit() const noexcept { return units_ != nullptr; }
  // The built-in simulated units; null when the panel talks to a real unit.
  SimulatedUnits* GetSimulatedUnits() noexcept { return units_.get(); }
  LanguageTexts& Texts() noexcept { return texts_; }
  EventLoop& Loop() noexcept { return loop_; }
  Tracer& GetTracer() noexcept { return tracer_; }
  // The store, made now if no one has used it yet.
  TracedStore& Store();

 private:
  std::optional<Answer> GetAnswer(std::string what, Variant value);
  void Destroy(PanelControl& pc);
  // The built-in units; PanelError when the panel talks to a real unit.
  SimulatedUnits& BuiltinUnits();
  // A unit command: on the unit it names, or on every built-in unit.
  void ChangeUnits(const Command& c, const std::function<void(SimulatedUnit&)>& change);
  // The unit `unit get` reads: the one it names, else the selected control's.
  const SimulatedUnit& UnitToRead(const Command& c);

  EventLoop& loop_;
  Tracer& tracer_;
  LanguageTexts texts_;
  StoreFaults faults_;
  std::shared_ptr<ErrorMessenger> reports_;
  std::shared_ptr<PanelOutlet> outlet_;
  bool messengerFails_ = false;
  std::string logRoot_;
  // The device's own factories; the module's registry holds traced ones that make their
  // objects through these.
  ClassRegistry serverClasses_;
  std::shared_ptr<SimulatedUnits> units_;
  std::unique_ptr<Module> module_;
  TracedStore* store_ = nullptr;  // owned by the module once made
  std::vector<std::unique_ptr<PanelControl>> controls_;
  PanelControl* selected_ = nullptr;
  PanelWatcher* watcher_ = nullptr;
  std::shared_ptr<PanelMeter> meter_;
};

// One control per unit number, named after it and given Init(unit, machineIndex,
// designation) at once, as a panel of several units comes up; the first is selected.
// `units` must not be empty.
// A unit's Init arguments where they differ from the panel's own (a configuration file's
// units).
struct UnitInit {
  int16_t machineIndex = 0;
  std::string designation;
};
void AddUnitControls(Panel& panel, const std::vector<int16_t>& units, int16_t machineIndex,
                     const std::string& designation, const std::map<int16_t, UnitInit>& own = {});

}  // namespace tarvik::panel
