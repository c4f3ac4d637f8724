// The control's surface: its fifteen elements with their design-time settings, made of
// the element models of surface_elements.h. A host draws the surface from these models;
// an observer hears of every change the control makes, so a drawing or a trace can
// follow it.
//
// A host holds the surface as const (Tarvik::GetSurface()): it reads texts, colours, fonts,
// geometry and the enabled and visible flags, and it clicks through the control
// (Tarvik::Click). The elements' setters are the control's own; the const surface a host
// gets does not reach them, and the library does not export them. Everything here belongs
// to the loop's thread.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "tarvik/event_loop.h"
#include "tarvik/export.h"
#include "tarvik/language_texts.h"
#include "tarvik/surface_elements.h"

namespace tarvik {

class TarvikImpl;

// The surface's elements in their defining order, which is also their stacking order:
// each element lies above the ones after it.
TARVIK_EXPORT std::span<const ElementDef> SurfaceLayout();
// The surface of one control, as it comes up: timers stopped, Reset disabled, the two
// captions showing the texts of their keys, the other labels empty, the lamp black.
// Element members carry the names the control's code uses. The control owns its
// surface; a host reads it through a const reference that lives as long as the control.
class TARVIK_EXPORT Surface {
 public:
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  // The observer told of every change, or null.
  SurfaceObserver* Observer() const noexcept { return observer_; }
  // The label called `name`, or nullptr.
  const Label* GetLabel(std::string_view name) const;

 private:
  friend class TarvikImpl;  // the control: makes, observes and clicks its own surface
  // The handlers of TimerStart, TimerVerbindungsAufbau, Timer500 and of the Reset
  // button's click.
  // The control's own, and so not exported (nor the two below).
  TARVIK_NO_EXPORT Surface(EventLoop& loop, const LanguageTexts& texts,
                           std::function<void()> onTimerStart,
                           std::function<void()> onTimerVerbindungsAufbau,
                           std::function<void()> onTimer500,
                           std::function<void()> onCommandResetClick);
  // The one observer told of every change (null for none; not owned). Hosts set theirs
  // through Tarvik::SetSurfaceObserver.
  TARVIK_NO_EXPORT void SetObserver(SurfaceObserver* observer);
  // The operator clicks the element called `name` (buttons and the check box). Returns
  // false for an element that takes no clicks or is disabled. Hosts click through
  // Tarvik::Click.
  TARVIK_NO_EXPORT bool Click(std::string_view name);

  SurfaceObserver* observer_ = nullptr;

 public:
  // What every tick reads lies first, beside the observer: on a panel of many controls
  // the tick then finds more of it in the same cache lines. The others follow in the
  // defining order.
  Timer Timer500;
  Label KommText;
  Label FehlerText;
  CheckBox Check1;
  PushButton Command3;
  PushButton Command2;
  PushButton Command1;
  Timer TimerVerbindungsAufbau;
  PushButton CommandReset;
  Timer TimerStart;
  Label FehlerBeschriftung;
  Label KommBeschriftung;
  Label Ueberschrift;
  LanguageSelector VWLanguage;
  Shape ShapeKomm;
};

}  // namespace tarvik
