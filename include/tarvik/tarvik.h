// Tarvik: the status control for one hot-melt glue tank unit. It supervises the data
// link to the unit, shows it on its surface, mirrors it into the unit's process
// variable "_hm_zustand" and moves the set temperatures between the store and the unit
// when another screen asks. No failure inside reaches the host: every run-time error is
// handed to the panel's error-message component and the control goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tarvik/control_site.h"
#include "tarvik/device_server.h"
#include "tarvik/export.h"
#include "tarvik/module.h"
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

// The control as its host sees it. The object is an implementation record made by
// Create; this class holds no data of its own, and each member reaches the record by a
// static cast, so a host's call costs what a direct call would.
class TARVIK_EXPORT Tarvik {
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

  Tarvik(const Tarvik&) = delete;
  Tarvik& operator=(const Tarvik&) = delete;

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
  const Surface& GetSurface() const noexcept;
  // The operator clicks the element called `name` (the push buttons and the check box),
  // as a mouse click does: the element's handler runs now, on the calling (loop) thread.
  // Returns false for an element that takes no clicks or is disabled. The control may
  // be gone afterwards when its host destroys it from inside the handler.
  bool Click(std::string_view name);
  // The one observer told of every change the control makes to its surface, first, so
  // that a drawing or a trace can follow it; null for none. Not owned: it must outlive
  // the control, or be reset before it goes.
  void SetSurfaceObserver(SurfaceObserver* observer);
  // The state record, read-only.
  const TarvikState& State() const noexcept;
  // Whether one of the control's handlers waits for its unit (an outside call, a hang):
  // a host's call now would last until the answer has come, so a host that takes input
  // inside another control's handler queues it instead.
  bool Waiting() const noexcept;
  // What CurrentStrandTag() gives while one of the control's handlers or host calls
  // runs, for a host that tells which control made a call it sees (a report, a store's
  // read).
  const void* StrandTag() const noexcept;

 protected:
  // Only the implementation record makes and destroys one (through Create and
  // HostRelease).
  Tarvik() = default;
  ~Tarvik() = default;
};

}  // namespace tarvik
