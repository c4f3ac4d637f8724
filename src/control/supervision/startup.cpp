// Connection start-up and establishment: the start-up handler begins a cycle (state 1,
// 10 attempts), the establishment handler makes one heartbeat attempt per tick, and the
// Reset button asks for a new cycle.
#include "control/handler_scope.h"
#include "control/tarvik_impl.h"
#include "diagnostics/error_scope.h"

namespace tarvik {

void TarvikImpl::TimerStart_Timer() {
  HandlerScope keep(*this);
  ErrorScope on_error(module_, "Tarvik.TimerStart_Timer");
  on_error.step([&] { LogSchreiben("Tarvik.TimerStart_Timer"); });
  // The yield comes before the timers stop: a tick or an attempt of the old cycle may
  // still run inside it.
  on_error.step([&] { site_.loop().processPendingEvents(); });
  on_error.step([&] { surface_.TimerStart.setEnabled(false); });
  on_error.step([&] { surface_.Timer500.setEnabled(false); });
  on_error.step([&] { surface_.TimerVerbindungsAufbau.setEnabled(false); });
  on_error.step([&] { surface_.CommandReset.setEnabled(true); });
  if (StartLaeuft) return;

  StartLaeuft = true;
  AngezeigterZustand = -1;  // the next tick mirrors and colours in any case
  AufbauVersuche = 10;
  Restzeit = 30.0;
  KommZustand = kAufbau;
  // Tick and attempts start together: the first tick after 1000 ms, the first attempt
  // after 1200 ms.
  if (!Beenden) on_error.step([&] { surface_.Timer500.setEnabled(true); });
  if (!Beenden) on_error.step([&] { surface_.TimerVerbindungsAufbau.setEnabled(true); });
  StartLaeuft = false;
}

void TarvikImpl::TimerVerbindungsAufbau_Timer() {
  HandlerScope keep(*this);
  ErrorScope on_error(module_, "Tarvik.TimerVerbindungsAufbau_Timer");
  on_error.step([&] { surface_.TimerVerbindungsAufbau.setEnabled(false); });
  // 16-bit arithmetic: an overflow is reported and leaves the count as it was.
  on_error.step([&] { AufbauVersuche = Variant::Long(int32_t{AufbauVersuche} - 1).toInteger(); });
  // A probe call that fails counts as a successful attempt.
  if (on_error.test([&] { return LebensZeichen(); })) {
    KommZustand = kVerbunden;
    Restzeit = 30.0;
  } else if (AufbauVersuche < 1) {
    KommZustand = kGestoert;
    FehlerMeldung = "Abbruch beim Kommaufbau";
  }
  // The next attempt comes one period after this one has returned from its probe.
  if (!Beenden && AufbauVersuche > 0 && KommZustand != kVerbunden)
    on_error.step([&] { surface_.TimerVerbindungsAufbau.setEnabled(true); });
  on_error.step([&] { site_.loop().processPendingEvents(); });
}

// The operator asks for a new cycle: it begins when the start-up timer fires. The
// button stays disabled until that start-up enables it again.
void TarvikImpl::CommandReset_Click() {
  HandlerScope keep(*this);
  try {
    surface_.CommandReset.setEnabled(false);
    surface_.TimerStart.setEnabled(true);
  } catch (...) {
    // No handler of its own: a failure ends the click and never reaches the host.
    ErrorScope(module_, "Tarvik.CommandReset_Click").handle(CurrentError());
  }
}

}  // namespace tarvik
