// A Qt widget that hosts one control and is its surface: a SurfaceView of the control it
// owns. It draws the control's fifteen elements, follows every change the control makes to
// them, hands the operator's clicks to the control and reports its own height as the
// control's. A window may hold several of them; grab() renders one off-screen.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tarvik/qt/export.h"
#include "tarvik/qt/surface_view.h"
#include "tarvik/tarvik.h"

namespace tarvik::qt {

class TARVIK_QT_EXPORT TarvikWidget : public SurfaceView {
  Q_OBJECT

 public:
  // A new control on `loop`: a QtEventLoop in a Qt host, any other loop where a test
  // drives the clock. `loop`, `texts` and `module` must outlive the widget, and also any
  // handler of the control that is still running when the widget is destroyed.
  TarvikWidget(EventLoop& loop, const LanguageTexts& texts, Module& module = Module::Default(),
               QWidget* parent = nullptr);
  // Runs the control's teardown. Destroyed inside a yield of one of the control's
  // handlers, the widget goes at once; the control and what it uses of the widget's site
  // go when that handler returns.
  ~TarvikWidget() override;

  // The control, for reading its surface and state.
  const Tarvik& Control() const noexcept { return *control_; }

  // The control's public members. The host calls them here rather than on the control,
  // so that a member that yields keeps the site it runs on when the widget is destroyed
  // inside the yield. After such a call the widget may be gone.
  void Init(int16_t Nummer, int16_t AktuelleMaschine, const std::string& MaschinenBezeichnung,
            bool value = true);
  void Start(bool value = true);
  int32_t AbsoluteHoehe();
  void Refresh(bool value = true);
  void Terminate(bool value = true);
  InvokeResult Invoke(int32_t dispatchId, std::span<const Variant> args);
  // The operator clicks the element called `name`, as a mouse click on it does. Returns
  // false for an element that takes no clicks or is disabled. The widget may be gone
  // afterwards.
  bool Click(std::string_view name);

  // A second observer of the control's surface, for a host's trace; it is told first,
  // and may throw RuntimeError to make a property set fail. Null for none. It must
  // outlive the widget and any handler of the control still running when the widget goes.
  void SetSurfaceObserver(SurfaceObserver* observer);

  // ElementRect, LabelQFont and ToQColor are SurfaceView's.

 private:
  class Site;  // the control's site and surface observer; may outlive the widget
  friend class Site;

  // The widget shows its own control only.
  using SurfaceView::SetClickHandler;
  using SurfaceView::SetControl;

  Site* site_;
  Tarvik::Ptr control_;
};

}  // namespace tarvik::qt
