// A Qt widget that draws one control's surface: the fifteen elements at their design-time
// geometry (15 twips to a pixel), the labels and the lamp painted by SurfacePainter from
// the element models, the push buttons and the check box as child widgets. It does not own the control: a
// host that keeps its controls itself (a panel with its own trace and commands) shows
// each one in a view and tells the view what changed. TarvikWidget is such a view of the
// control it owns. grab() or render() draws a view off-screen.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRect>
#include <QWidget>
#include <functional>
#include <map>
#include <string_view>

#include "tarvik/qt/export.h"
#include "tarvik/surface.h"
#include "tarvik/tarvik.h"

class QAbstractButton;

namespace tarvik::qt {

class TARVIK_QT_EXPORT SurfaceView : public QWidget {
  Q_OBJECT

 public:
  // A view that shows no surface yet: the surface's back colour, the buttons disabled.
  explicit SurfaceView(QWidget* parent = nullptr);

  // Shows the surface of `control` from now on, its buttons' states taken from the
  // models; null lets go of it. Not owned: the view reads the surface whenever it
  // paints, so the host lets go of a control before it may be freed.
  void SetControl(Tarvik* control);
  // The surface shown, read-only, or null.
  const Surface* GetSurface() const noexcept { return control_ ? &control_->GetSurface() : nullptr; }

  // Called when the operator clicks a push button or the check box, with the element's
  // name; without a handler the click goes to the control. The handler may destroy the
  // view: the view touches nothing of itself once the handler has been called.
  void SetClickHandler(std::function<void(std::string_view name)> handler);

  // What the host hears from the surface's observer, for the view to follow: a label's
  // text or the lamp's colour (`ElementChanged`), a button enabled or disabled, the check
  // box's mark.
  void ElementChanged(std::string_view name);
  void EnabledChanged(std::string_view name, bool enabled);
  void CheckChanged(std::string_view name, bool checked);

  QSize sizeHint() const override;

  // SurfacePainter's, for the hosts and tests that use them here.
  // An element's rectangle in pixels (empty for an element without a size).
  static QRect ElementRect(const ElementDef& def);
  static QRect ElementRect(std::string_view name);
  // The font the labels ask for: the family, bold, at `points`; Qt picks the nearest
  // installed face where the family is missing.
  static QFont LabelQFont(double points);
  // A colour of the platform's format: a fixed 0x00BBGGRR, or a system colour from
  // `palette`.
  static QColor ToQColor(Color color, const QPalette& palette);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Clicked(std::string_view name);

  Tarvik* control_ = nullptr;
  std::function<void(std::string_view)> onClick_;
  std::map<std::string_view, QAbstractButton*> buttons_;  // the push buttons and the check box
};

}  // namespace tarvik::qt
