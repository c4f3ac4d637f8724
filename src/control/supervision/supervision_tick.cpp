// The supervision tick: the control's main loop, once a second. It mirrors the
// connection state into the store and the lamp, runs the countdown, calls order
// processing or the heartbeat while connected, requests restarts, and shows the texts.
#include <algorithm>
#include <cmath>

#include "control/handler_scope.h"
#include "control/tarvik_impl.h"
#include "diagnostics/error_scope.h"
#include "platform/prefetch.h"

namespace tarvik {
namespace {

// Lamp colours by connection state; other values leave the lamp as it is.
bool LampColor(int16_t state, Color& color) {
  switch (state) {
    case kAus: color = 0x000000; return true;
    case kAufbau: color = 0x00FFFF; return true;
    case kGestoert: color = 0x0000C0; return true;
    case kVerbunden: color = 0x008000; return true;
    default: return false;
  }
}

// "00" pattern: at least two digits, larger numbers keep all of theirs.
std::string TwoDigits(int16_t n) {
  std::string s = std::to_string(n < 0 ? -n : n);
  if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
  return n < 0 ? "-" + s : s;
}

// A working text of the tick that borrows its buffer from the control for the length of
// the tick and gives it back at the end. It starts out empty, as every tick's texts do,
// but keeps the capacity of earlier ticks, so that taking over a status text of the same
// length allocates nothing. A tick nested in this one (from the yield) finds no buffer
// to borrow and simply makes its own.
class BorrowedText {
 public:
  explicit BorrowedText(std::string& home) noexcept : home_(home), text_(std::move(home)) {
    text_.clear();
  }
  ~BorrowedText() { home_ = std::move(text_); }
  BorrowedText(const BorrowedText&) = delete;
  BorrowedText& operator=(const BorrowedText&) = delete;
  std::string& operator*() noexcept { return text_; }

 private:
  std::string& home_;
  std::string text_;
};

}  // namespace

// KommMeldung as the tick took it: the text itself while nothing changes it, else the
// copy that SetTimedText made into `status` before the change. Ends the taking when the
// tick goes on (or fails) past the steps that may change it.
class TarvikImpl::KommMeldungTaken {
 public:
  // A tick nested in another's yield settles the outer one's copy first.
  KommMeldungTaken(TarvikImpl& control, std::string& status)
      : control_(control), status_(status) {
    if (control_.kommMeldungTakenInto_ != nullptr)
      *control_.kommMeldungTakenInto_ = control_.KommMeldung;
    control_.kommMeldungTakenInto_ = &status_;
  }
  ~KommMeldungTaken() {
    if (control_.kommMeldungTakenInto_ == &status_) control_.kommMeldungTakenInto_ = nullptr;
  }
  KommMeldungTaken(const KommMeldungTaken&) = delete;
  KommMeldungTaken& operator=(const KommMeldungTaken&) = delete;
  // Valid until the text changes again or the tick ends.
  const std::string* Shown() const noexcept {
    return control_.kommMeldungTakenInto_ == &status_ ? &control_.KommMeldung : &status_;
  }

 private:
  TarvikImpl& control_;
  std::string& status_;
};

namespace {

void CountDown(double& restzeit) {
  restzeit -= 1.0;
  if (restzeit < 0) restzeit = 0;
}

}  // namespace

void TarvikImpl::Timer500_Timer() {
  HandlerScope keep(*this);
  ErrorScope onError(module_, "Tarvik.Timer500_Timer");
  BorrowedText statusText(tickStatusBuffer_);
  BorrowedText errorText(tickErrorBuffer_);
  std::string& status = *statusText;
  std::string& error = *errorText;
  const std::string* shownStatus = &status;
  int16_t stored = 0;

  onError.Step([&] { surface_.Timer500.SetEnabled(false); });
  // A failed read or a value that does not convert counts as 0.
  onError.Step(
      [&] { stored = module_.GetProcessVariables().ReadVariable(PvName(Pv::Zustand)).ToInteger(); });

  // Mirror and colour only on a change, or when another screen changed the variable.
  if (KommZustand != AngezeigterZustand || KommZustand != stored) {
    onError.Step([&] {
      module_.GetProcessVariables().WriteVariable(PvName(Pv::Zustand), Variant::Integer(KommZustand));
    });
    onError.Step([&] {
      Color c;
      if (LampColor(KommZustand, c)) surface_.ShapeKomm.SetFillColor(c);
    });
    AngezeigterZustand = KommZustand;
  }

  switch (KommZustand) {
    case kAufbau:
      status = "Verbindungsaufbau " + std::to_string(AufbauVersuche);
      error = FehlerMeldung;
      break;
    case kGestoert:
      CountDown(Restzeit);
      onError.Step([&] { status = "gestört, nächster Aufbau:" + RestzeitText(Restzeit); });
      error = FehlerMeldung;
      if (Restzeit <= 0 && !Beenden) onError.Step([&] { surface_.TimerStart.SetEnabled(true); });
      break;
    case kVerbunden: {
      CountDown(Restzeit);
      // Taken before the probe or order processing change them: their new texts show
      // from the next tick on. The status text is copied only if one of them does (most
      // ticks change nothing, and the copy would be most of what they write).
      KommMeldungTaken taken(*this, status);
      error = FehlerMeldung;
      if (Restzeit > 0) {
        onError.Step([&] { AuftraegeAbarbeiten(); });
      } else if (!Beenden) {
        // A probe call that fails counts as a true probe.
        if (onError.Test([&] { return LebensZeichen(); })) {
          Restzeit = 30.0;
        } else {
          KommZustand = kGestoert;
          FehlerMeldung = "Verbindung ist spontan wech";
          onError.Step([&] { surface_.TimerStart.SetEnabled(true); });
        }
      }
      shownStatus = taken.Shown();
      break;
    }
    default:
      break;
  }

  // Labels are compared exactly and written only when they differ; a label whose text
  // cannot be read is written all the same.
  if (onError.Test([&] { return surface_.KommText.Text() != *shownStatus; }))
    onError.Step([&] { surface_.KommText.SetText(*shownStatus); });
  if (onError.Test([&] { return surface_.FehlerText.Text() != error; }))
    onError.Step([&] { surface_.FehlerText.SetText(error); });

  onError.Step([&] { site_.Loop().ProcessPendingEvents(); });
  // A teardown during the yield leaves the tick off.
  if (!Beenden) onError.Step([&] { surface_.Timer500.SetEnabled(true); });
}

namespace {

// A text's bytes, up to the length of a status line: a text longer than that is no
// steady tick's.
void PrefetchText(const std::string& text, bool forWrite = false) noexcept {
  PrefetchBytes(text.data(), std::min<std::size_t>(text.size() + 1, 2 * kCacheLine), forWrite);
}

}  // namespace

// What a steady tick reads, in two steps a tick apart, since the second reads the lines
// the first asked for: the state, the working texts, the kept names and the surface's
// timer and labels; then the texts' bytes, the store's variables and the observer.
void TarvikImpl::WarmTick(const void* control, int ahead) noexcept {
  const TarvikImpl& c = *static_cast<const TarvikImpl*>(control);
  if (ahead >= 2) {
    // The state the tick reads, and the references to the site and the module that
    // follow it.
    PrefetchMembers(c.KommZustand, c.StartLaeuft);
    PrefetchBytes(&c.StartLaeuft, sizeof c.StartLaeuft + 2 * sizeof(void*));
    PrefetchMembers(c.handlerDepth_, c.pvNames_[static_cast<std::size_t>(Pv::Read)]);
    PrefetchMembers(c.surface_.observer_, c.surface_.FehlerText);
    return;
  }
  PrefetchText(c.KommMeldung);
  PrefetchText(c.FehlerMeldung);
  PrefetchText(c.surface_.KommText.Text());
  PrefetchText(c.surface_.FehlerText.Text());
  // The tick's working texts take their bytes over, FehlerMeldung's at least.
  PrefetchText(c.tickStatusBuffer_, true);
  PrefetchText(c.tickErrorBuffer_, true);
  for (Pv v : {Pv::Zustand, Pv::Send, Pv::Read}) c.PvName(v).WarmRemembered();
  PrefetchLine(c.surface_.Observer());
  PrefetchLine(&c.site_);
}

// "mm:ss" of a countdown. The minutes go through 16-bit arithmetic: from 547 minutes on,
// minutes * 60 overflows (error 6), which the calling tick reports.
std::string TarvikImpl::RestzeitText(const double& seconds) {
  const int16_t minutes = Variant::Double(std::floor(seconds / 60.0)).ToInteger();
  const int16_t minuteSeconds = Variant::Long(int32_t{minutes} * 60).ToInteger();
  const int16_t rest = Variant::Double(std::floor(seconds - minuteSeconds)).ToInteger();
  return TwoDigits(minutes) + ":" + TwoDigits(rest);
}

}  // namespace tarvik
