// Controls on one panel: one module (so they share the store, the reporter and the
// simulated unit), each control on a site of its own, all on one loop. The module's
// store, log files, messenger and server classes are the traced wrappers, and the
// commands of the panel's language act on them as the operator, another screen or a
// fault would.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "script.h"
#include "tarvik/tarvik.h"
#include "trace.h"

namespace tarvik::panel {

// A command that cannot be carried out now (no such control, one destroyed, ...).
class PanelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
  // objects through these); empty for the built-in simulated unit.
  std::function<void(ClassRegistry&)> registerDevice;
};

struct PanelControl {
  PanelControl(EventLoop& loop, const LanguageTexts& texts, Tracer& tracer, std::string name)
      : name(name), site(loop, texts), observer(tracer, std::move(name)) {}
  std::string name;
  BasicSite site;
  TracingObserver observer;  // outlives the control, which may outlive `control`
  Tarvik::Ptr control;       // empty once destroyed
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
  PanelControl& add(const std::string& name);
  void select(const std::string& name);
  // The selected control, which must still exist.
  PanelControl& selected();
  const std::vector<std::unique_ptr<PanelControl>>& controls() const noexcept { return controls_; }

  // Carries out a command of the language, except time, wait and the commands of the
  // panel's input (write, read, help, quit), which belong to the one driving the loop.
  // Returns the answer of absolutehoehe, pv get and unit get, also traced as `value`.
  std::optional<Answer> run(const Command& c);

  // As another screen, on the selected control's variables: past the trace and faults.
  Variant screenRead(const std::string& suffix);
  void screenWrite(const std::string& suffix, const Variant& value);
  // The selected control's variable name with `suffix`.
  std::string variableName(const std::string& suffix);

  Module& module() noexcept { return *module_; }
  // Whether the controls talk to the built-in simulated unit (not a real one).
  bool builtinUnit() const noexcept { return builtinUnit_; }
  LanguageTexts& texts() noexcept { return texts_; }
  EventLoop& loop() noexcept { return loop_; }
  Tracer& tracer() noexcept { return tracer_; }
  // The store, made now if no one has used it yet.
  TracedStore& store();

 private:
  std::optional<Answer> answer(std::string what, Variant value);

  EventLoop& loop_;
  Tracer& tracer_;
  LanguageTexts texts_;
  StoreFaults faults_;
  std::shared_ptr<ErrorMessenger> reports_;
  bool messengerFails_ = false;
  bool builtinUnit_ = true;
  std::string logRoot_;
  // The simulated unit's own factories; the module's registry holds traced ones that
  // make their objects through these.
  ClassRegistry serverClasses_;
  std::unique_ptr<Module> module_;
  TracedStore* store_ = nullptr;  // owned by the module once made
  std::vector<std::unique_ptr<PanelControl>> controls_;
  PanelControl* selected_ = nullptr;
};

}  // namespace tarvik::panel
