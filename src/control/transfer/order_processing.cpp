// Order processing: serves at most one request of the other screens per call, the
// write request first. A served request is acknowledged by resetting its flag; a
// failure at the device or a value of the wrong shape drops the link and leaves the
// flag set, so the request is served again once the link is back.
#include "control/tarvik_impl.h"
#include "diagnostics/error_scope.h"

namespace tarvik {
namespace {

constexpr int16_t kLastIndex = 19;  // a transfer covers elements 0 to 19

}  // namespace

void TarvikImpl::AuftraegeAbarbeiten() {
  ErrorScope onError(module_, "Tarvik.AufträgeAbarbeiten");
  bool failed = false;
  std::string failureText;
  std::string action;
  Variant device;
  Variant store;

  if (KommZustand != kVerbunden) return;

  // The store is made on first use, so getting it is part of each step that uses it.
  auto pv = [this]() -> ProcessVariables& { return module_.GetProcessVariables(); };
  // Looked up only when a request is served: the call without one stays cheap.
  auto item = [this]() -> const std::string& { return DeviceItem(Item::SetTemp); };

  // The device accesses run under a handler of their own: a failure becomes a dropped
  // link with a text naming the action, not a report.
  auto deviceAccess = [&](auto&& access) {
    try {
      access();
    } catch (...) {
      const RuntimeError e = CurrentError();
      failureText = TimeNowText() + " " + action + " " + std::to_string(e.Number()) + " " +
                    e.Description();
      KommZustand = kGestoert;
      failed = true;
    }
  };
  // What a request flag says. A flag that reads but cannot be tested counts as not set;
  // one that cannot be read at all leaves open whether a request waits.
  enum class Flag { NotSet, Set, Unread };
  auto flag = [&](Pv variable) {
    bool read = false;
    bool set = false;
    // One step: a failure is reported once either way, and `read` tells which it was.
    onError.Step([&] {
      const Variant value = pv().ReadVariable(PvName(variable));
      read = true;
      set = AsksForRequest(value);
    });
    if (!read) return Flag::Unread;
    return set ? Flag::Set : Flag::NotSet;
  };
  // Reads the device's and the store's arrays and checks their shape, the device's first.
  auto readBoth = [&] {
    deviceAccess([&] { device = CallValueWithTimeout(DatenZugriff, item(), 3); });
    if (failed) return false;
    if (!CheckVar(device, kLastIndex)) {
      failureText = "wrong vartype: SetTempKPX";
      failed = true;
      return false;
    }
    // A failed read leaves the store array empty, so its check fails below.
    onError.Step([&] { store = pv().ReadVariable(PvName(Pv::SetTemp)); });
    if (!CheckVar(store, kLastIndex)) {
      failureText = "wrong vartype: SetTempVW";
      failed = true;
      return false;
    }
    return true;
  };
  // Element by element, each taking the destination's element type; an element that
  // fails is reported and left as it was.
  auto copy = [&](const Variant& from, Variant& to) {
    for (int16_t i = 0; i <= kLastIndex; ++i)
      onError.Step([&] { to.MutableArray().Set({i}, from.Array().At({i})); });
  };

  const Flag send = flag(Pv::Send);
  if (send == Flag::Set) {
    onError.Step([&] { SetTimedText(KommMeldung, "Daten schreiben"); });
    action = "schreiben";
    onError.Step([&] { site_.Loop().ProcessPendingEvents(); });
    if (readBoth()) {
      copy(store, device);
      // The whole array goes back: device elements above 19 keep what was read.
      deviceAccess([&] { CallPutValueWithTimeout(DatenZugriff, item(), 3, device); });
    }
    if (!failed) {
      Restzeit = 30.0;
      onError.Step([&] { pv().WriteVariable(PvName(Pv::Send), Variant::Integer(0)); });
    }
  } else if (send == Flag::NotSet && flag(Pv::Read) == Flag::Set) {
    // Only with the send flag known to be clear: a read would overwrite "_hm_settemp",
    // and with it set temperatures that may still wait to be written to the device.
    onError.Step([&] { SetTimedText(KommMeldung, "Daten lesen"); });
    action = "lesen";
    onError.Step([&] { site_.Loop().ProcessPendingEvents(); });
    // The store is written before the flag is reset, and only a write that succeeded is
    // acknowledged: otherwise the other screen would take values that never arrived.
    // The flag then stays set and the next call serves the request again.
    bool stored = false;
    if (readBoth()) {
      copy(device, store);
      onError.Step([&] {
        pv().WriteVariable(PvName(Pv::SetTemp), store);
        stored = true;
      });
    }
    if (stored) {
      Restzeit = 30.0;
      onError.Step([&] { pv().WriteVariable(PvName(Pv::Read), Variant::Integer(0)); });
    }
  }

  if (failed) {
    FehlerMeldung = failureText;
    Restzeit = 30.0;
    KommZustand = kGestoert;
    if (!Beenden) onError.Step([&] { surface_.TimerStart.SetEnabled(true); });
  }
}

}  // namespace tarvik
