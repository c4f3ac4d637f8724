// The control's implementation record: the object that Tarvik::Create makes. It is a
// Tarvik (which holds no data) and owns the state record with everything the procedures
// keep between calls. Only the library's control files and the tests see it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/strand.h"
#include "tarvik/control_site.h"
#include "tarvik/module.h"
#include "tarvik/process_variables.h"
#include "tarvik/surface.h"
#include "tarvik/tarvik.h"
#include "tarvik/variant.h"

namespace tarvik {

class TarvikImpl final : public Tarvik, private TarvikState {
 public:
  // Every Tarvik is one of these: Create makes nothing else.
  static TarvikImpl& Of(Tarvik& control) noexcept { return static_cast<TarvikImpl&>(control); }
  static const TarvikImpl& Of(const Tarvik& control) noexcept {
    return static_cast<const TarvikImpl&>(control);
  }

  TarvikImpl(ControlSite& site, Module& module);
  // Controls are kept side by side, in the order they are made (see control_pool.h).
  static void* operator new(std::size_t size);
  static void operator delete(void* place, std::size_t size) noexcept;

  // What the public members forward to.
  void Init(const int16_t& nummer, const int16_t& aktuelleMaschine,
            const std::string& maschinenBezeichnung, bool value);
  void Start(bool value);
  int32_t AbsoluteHoehe();
  void Refresh(const bool& value);
  void Terminate(const bool& value);
  InvokeResult Invoke(int32_t dispatchId, std::span<const Variant> args);
  const Surface& GetSurface() const noexcept { return surface_; }
  bool Click(std::string_view name) { return surface_.Click(name); }
  void SetSurfaceObserver(SurfaceObserver* observer) { surface_.SetObserver(observer); }
  const TarvikState& State() const noexcept { return *this; }
  bool Waiting() const noexcept { return strand_.Waiting(); }
  const void* StrandTag() const noexcept { return &strand_; }
  // The host lets go (see Tarvik::HostRelease).
  void ReleaseByHost() noexcept;
  // A host's call, as the control runs it (see Strand::Run).
  void AsControl(const std::function<void()>& call) { strand_.Run(call); }

 private:
  friend struct TarvikTestAccess;  // the tests' way to the private procedures
  ~TarvikImpl();
  class HandlerScope;  // keeps the object alive while a handler runs
  class KommMeldungTaken;  // the connected tick's status text (supervision_tick.cpp)

  // Control shell.
  void UserControl_Terminate();
  void Anzeigen();
  // An event of the surface: the element's name and the handler it is handed to.
  struct Event {
    std::string_view element;
    void (TarvikImpl::*handler)();
  };
  static const Event kTimerStart, kTimerVerbindungsAufbau, kTimer500, kCommandReset;
  // The event handed to its handler, with the observer told around it.
  std::function<void()> Dispatch(const Event& event);

  // Connection supervision.
  void Timer500_Timer();
  // The strand's warm hook: asks for what a steady tick reads (see Strand::SetWarmHook).
  static void WarmTick(const void* control, int ahead) noexcept;
  std::string RestzeitText(const double& seconds);
  void TimerStart_Timer();
  void TimerVerbindungsAufbau_Timer();
  void CommandReset_Click();
  bool LebensZeichen();

  // Set-point transfer.
  void AuftraegeAbarbeiten();
  bool CheckVar(const Variant& value, int16_t bound);

  // Diagnostics.
  void LogSchreiben(const std::string& text);
  // The same line with its text given in pieces, so that a caller need not join them.
  void LogSchreiben(std::initializer_list<std::string_view> text);

  // This unit's process variables. Their names are composed when the control is made
  // (from the empty designation and 0, which a teardown before Init uses) and again when
  // Init stores its arguments, so that no tick composes one.
  enum class Pv { Zustand, Send, Read, SetTemp };
  const VariableName& PvName(Pv variable) const noexcept {
    return pvNames_[static_cast<std::size_t>(variable)];
  }
  void ComposePvNames();
  std::string TimeNowText() const;
  // `target` becomes the time of day in the system's time format, a blank and `what`;
  // a failure leaves it as it was.
  void SetTimedText(std::string& target, std::string_view what);
  // The device's items "<GeraeteName>\\Version" and "<GeraeteName>\\SetTemp", composed
  // when the control is made and again when Init sets the device name.
  enum class Item { Version, SetTemp };
  const std::string& DeviceItem(Item item) const noexcept {
    return deviceItems_[static_cast<std::size_t>(item)];
  }
  void ComposeDeviceItems();

  // What every tick touches first, beside the state record, and the surface last: a
  // panel of many controls keeps more of each tick's memory together in the cache.
  ControlSite& site_;
  Module& module_;
  // The control as the loop runs it: its handlers and the host's calls run on it, one at
  // a time, so that a wait for its unit holds no other control. Made before the
  // surface's timers, which belong to it, and so gone after them.
  Strand strand_;
  int handlerDepth_ = 0;         // handlers of this control now on the stack
  bool releasedByHost_ = false;  // the host has let go; free when handlerDepth_ is 0
  // Where the tick's working texts keep their buffers between ticks (see the tick).
  std::string tickStatusBuffer_;
  // The connected tick shows the status text as it was when the tick took it; it takes
  // KommMeldung by reference and points here at its own text, into which the text is
  // copied only when a probe or request is about to change it (SetTimedText).
  std::string* kommMeldungTakenInto_ = nullptr;
  std::string tickErrorBuffer_;
  std::array<VariableName, 4> pvNames_;  // by Pv
  // Buffers that keep their capacity from one probe, request or log line to the next,
  // so that those allocate nothing once they have grown. Each is used only between two
  // yields.
  std::string timedText_;  // SetTimedText's new text
  std::string logPath_;    // the log file's name
  std::string logLine_;    // stamp and text of a log line
  std::array<std::string, 2> deviceItems_;  // by Item
  Surface surface_;
};

}  // namespace tarvik
