// Connection start-up and establishment: the start-up handler begins a cycle (state 1,
// 10 attempts), the establishment handler makes one heartbeat attempt per tick, and the
// Reset button asks for a new cycle.
#include "control/handler_scope.h"
#include "control/tarvik_impl.h"
#include "diagnostics/error_scope.h"

namespace tarvik {

void TarvikImpl::TimerStart_Timer() {
  HandlerScope keep(*this);
  ErrorScope onError(module_, "Tarvik.TimerStart_Timer");
  onError.Step([&] { LogSchreiben("Tarvik.TimerStart_Timer"); });
  // The yield comes before the timers stop: a tick or an attempt of the old cycle may
  // still run inside it.
  onError.Step([&] { site_.Loop().ProcessPendingEvents(); });
  onError.Step([&] { surface_.TimerStart.SetEnabled(false); });
  onError.Step([&] { surface_.Timer500.SetEnabled(false); });
  onError.Step([&] { surface_.TimerVerbindungsAufbau.SetEnabled(false); });
  onError.Step([&] { surface_.CommandReset.SetEnabled(true); });
  if (StartLaeuft) return;

  StartLaeuft = true;
  AngezeigterZustand = -1;  // the next tick mirrors and colours in any case
  AufbauVersuche = 10;
  Restzeit = 30.0;
  KommZustand = kAufbau;
  // Tick and attempts start together: the first tick after 1000 ms, the first attempt
  // after 1200 ms.
  if (!Beenden) onError.Step([&] { surface_.Timer500.SetEnabled(true); });
  if (!Beenden) onError.Step([&] { surface_.TimerVerbindungsAufbau.SetEnabled(true); });
  StartLaeuft = false;
}

void TarvikImpl::TimerVerbindungsAufbau_Timer() {
  HandlerScope keep(*this);
  ErrorScope onError(module_, "Tarvik.TimerVerbindungsAufbau_Timer");
  onError.Step([&] { surface_.TimerVerbindungsAufbau.SetEnabled(false); });
  // 16-bit arithmetic: an overflow is reported and leaves the count as it was.
  onError.Step([&] { AufbauVersuche = Variant::Long(int32_t{AufbauVersuche} - 1).ToInteger(); });
  // A probe call that fails counts as a successful attempt.
  if (onError.Test([&] { return LebensZeichen(); })) {
    KommZustand = kVerbunden;
    Restzeit = 30.0;
  } else if (AufbauVersuche < 1) {
    KommZustand = kGestoert;
    FehlerMeldung = "Abbruch beim Kommaufbau";
  }
  // The next attempt comes one period after this one has returned from its probe.
  if (!Beenden && AufbauVersuche > 0 && KommZustand != kVerbunden)
    onError.Step([&] { surface_.TimerVerbindungsAufbau.SetEnabled(true); });
  onError.Step([&] { site_.Loop().ProcessPendingEvents(); });
}

// The operator asks for a new cycle: it begins when the start-up timer fires. The
// button stays disabled until that start-up enables it again.
void TarvikImpl::CommandReset_Click() {
  HandlerScope keep(*this);
  try {
    surface_.CommandReset.SetEnabled(false);
    surface_.TimerStart.SetEnabled(true);
  } catch (...) {
    // No handler of its own: a failure ends the click and never reaches the host.
    ErrorScope(module_, "Tarvik.CommandReset_Click").Handle(CurrentError());
  }
}

}  // namespace tarvik
