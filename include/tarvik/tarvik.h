// Tarvik: the status control for one hot-melt glue tank unit. It supervises the data
// link to the unit, shows it on its surface, mirrors it into the unit's process
// variable "_hm_zustand" and moves the set temperatures between the store and the unit
// when another screen asks. No failure inside reaches the host: every run-time error is
// handed to the panel's error-message component and the control goes on.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tarvik/control_site.h"
#include "tarvik/device_server.h"
#include "tarvik/export.h"
#include "tarvik/module.h"
#include "tarvik/simulated_unit.h"
#include "tarvik/surface.h"
#include "tarvik/variant.h"

namespace tarvik {

// Connection states (KommZustand).
inline constexpr int16_t kAus = 0;
inline constexpr int16_t kAufbau = 1;
inline constexpr int16_t kGestoert = 2;
inline constexpr int16_t kVerbunden = 3;

// Dispatch ids of the public members.
namespace dispid {
inline constexpr int32_t kInit = 0x68030009;
inline constexpr int32_t kStart = 0x68030008;
inline constexpr int32_t kAbsoluteHoehe = 0x68030007;
inline constexpr int32_t kRefresh = 0x68030006;
inline constexpr int32_t kTerminate = 0x68030005;
}  // namespace dispid

// The state record that every procedure of a control shares. All fields start as zero,
// false, empty text or no object.
struct TarvikState {
  // Constant after Init.
  int16_t Nummer = 0;
  int16_t AktuelleMaschine = 0;
  std::string MaschinenBezeichnung;
  std::string GeraeteName;
  int32_t HoeheBeiInit = 0;
  // Created by Init, released by the teardown.
  std::shared_ptr<ServerObject> KommandoObjekt;
  std::shared_ptr<ServerObject> DatenZugriff;
  bool KommObjekteAngelegt = false;
  // The connection cycle: written by the start-up and establishment handlers, the
  // supervision tick and order processing.
  int16_t KommZustand = 0;
  int16_t AngezeigterZustand = 0;
  int16_t AufbauVersuche = 0;
  double Restzeit = 0.0;
  // Set by the teardown; nothing clears it.
  bool Beenden = false;
  // Texts shown on the surface.
  std::string FehlerMeldung;
  std::string KommMeldung;
  // Re-entrance guard of the start-up handler.
  bool StartLaeuft = false;
};

// The result of a late-bound call through Invoke.
struct InvokeResult {
  enum class Status { Ok, UnknownMember, WrongArgumentCount, BadArgument };
  Status status = Status::Ok;
  Variant value;        // AbsoluteHoehe's result
  std::string message;  // what was wrong, for anything but Ok
};

class TARVIK_EXPORT Tarvik : private TarvikState {
 public:
  // Destroys a control for its host: runs the teardown at once; when one of the
  // control's handlers is suspended in a yield, the object is freed after it returns.
  struct HostRelease {
    void operator()(Tarvik* control) const noexcept;
  };
  using Ptr = std::unique_ptr<Tarvik, HostRelease>;

  // A new control on `site`, owned by the returned pointer. The site and the module must
  // outlive the control object (which may outlive the Ptr by the rest of a running
  // handler). Every member of a control is called on its loop's thread.
  static Ptr Create(ControlSite& site, Module& module = Module::Default());

  // The public members as the host sees them. The assigned values are never looked at;
  // every member returns normally whatever fails inside, and may yield to the loop.
  void Init(const int16_t& Nummer, const int16_t& AktuelleMaschine,
            const std::string& MaschinenBezeichnung, bool value);
  void Start(bool value);
  int32_t AbsoluteHoehe();
  void Refresh(const bool& value);
  void Terminate(const bool& value);

  // The same members by dispatch id: Init takes (Nummer, AktuelleMaschine,
  // MaschinenBezeichnung, value), the others their one value, AbsoluteHoehe none.
  // Arguments are converted as the platform does; an unknown id, a wrong argument count
  // or an argument that does not convert is refused with a message and nothing runs.
  InvokeResult Invoke(int32_t dispatchId, std::span<const Variant> args);

  // The surface, read-only, for drawing it: texts, colours, fonts, geometry, enabled and
  // visible flags. The reference lives as long as the control object.
  const Surface& surface() const noexcept { return surface_; }
  // The operator clicks the element called `name` (the push buttons and the check box),
  // as a mouse click does: the element's handler runs now, on the calling (loop) thread.
  // Returns false for an element that takes no clicks or is disabled. The control may
  // be gone afterwards when its host destroys it from inside the handler.
  bool click(std::string_view name) { return surface_.click(name); }
  // The one observer told of every change the control makes to its surface, first, so
  // that a drawing or a trace can follow it; null for none. Not owned: it must outlive
  // the control, or be reset before it goes.
  void setSurfaceObserver(SurfaceObserver* observer) { surface_.setObserver(observer); }
  // The state record, read-only.
  const TarvikState& state() const noexcept { return *this; }

 private:
  friend struct TarvikTestAccess;  // the tests' way to the private procedures
  Tarvik(ControlSite& site, Module& module);
  ~Tarvik();
  // Controls are kept side by side, in the order they are made (see control_pool.h).
  static void* operator new(std::size_t size);
  static void operator delete(void* place, std::size_t size) noexcept;
  class HandlerScope;  // keeps the object alive while a handler runs

  // Control shell.
  void UserControl_Terminate();
  void Teardown(bool stopAtFailure);
  void Anzeigen();
  void releaseByHost() noexcept;
  // An event of the surface: the element's name and the handler it is handed to.
  struct Event {
    std::string_view element;
    void (Tarvik::*handler)();
  };
  static const Event kTimerStart, kTimerVerbindungsAufbau, kTimer500, kCommandReset;
  // The event handed to its handler, with the observer told around it.
  std::function<void()> dispatch(const Event& event);

  // Connection supervision.
  void Timer500_Timer();
  std::string RestzeitText(const double& seconds);
  void TimerStart_Timer();
  void TimerVerbindungsAufbau_Timer();
  void CommandReset_Click();
  bool LebensZeichen();

  // Set-point transfer.
  void AufträgeAbarbeiten();
  bool CheckVar(const Variant& value, int16_t bound);

  // Diagnostics.
  void LogSchreiben(const std::string& text);
  // The same line with its text given in pieces, so that a caller need not join them.
  void LogSchreiben(std::initializer_list<std::string_view> text);

  // This unit's process variables. Their names are composed when the control is made
  // (from the empty designation and 0, which a teardown before Init uses) and again when
  // Init stores its arguments, so that no tick composes one.
  enum class Pv { Zustand, Send, Read, SetTemp };
  const VariableName& pvName(Pv variable) const noexcept {
    return pvNames_[static_cast<std::size_t>(variable)];
  }
  void composePvNames();
  std::string timeText() const;
  // `target` becomes the time of day in the system's time format, a blank and `what`;
  // a failure leaves it as it was.
  void setTimedText(std::string& target, std::string_view what);
  // The device's items "<GeraeteName>\\Version" and "<GeraeteName>\\SetTemp", composed
  // when the control is made and again when Init sets the device name.
  enum class Item { Version, SetTemp };
  const std::string& deviceItem(Item item) const noexcept {
    return deviceItems_[static_cast<std::size_t>(item)];
  }
  void composeDeviceItems();

  // What every tick touches first, beside the state record, and the surface last: a
  // panel of many controls keeps more of each tick's memory together in the cache.
  ControlSite& site_;
  Module& module_;
  int handlerDepth_ = 0;         // handlers of this control now on the stack
  bool releasedByHost_ = false;  // the host has let go; free when handlerDepth_ is 0
  // Where the tick's working texts keep their buffers between ticks (see the tick).
  std::string tickStatusBuffer_;
  std::string tickErrorBuffer_;
  std::array<VariableName, 4> pvNames_;  // by Pv
  // Buffers that keep their capacity from one probe, request or log line to the next,
  // so that those allocate nothing once they have grown. Each is used only between two
  // yields.
  std::string timedText_;  // setTimedText's new text
  std::string logPath_;    // the log file's name
  std::string logLine_;    // stamp and text of a log line
  std::array<std::string, 2> deviceItems_;  // by Item
  Surface surface_;
};

}  // namespace tarvik
