// Draws one control's surface onto any QPainter: the fifteen elements at their design-time
// geometry (15 twips to a pixel), the labels and the lamp from the element models, and
// the push buttons and the check box as the application's style draws those widgets.
// A widget that has child buttons of its own (SurfaceView) leaves the buttons out; an
// item of a Qt Quick scene, which has no child widgets, draws everything here, so that
// both show the same surface.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRect>
#include <string_view>

#include "tarvik/qt/export.h"
#include "tarvik/surface.h"

class QPainter;
class QStyle;

namespace tarvik::qt {

class TARVIK_QT_EXPORT SurfacePainter {
 public:
  // What a painting takes besides the surface.
  struct Options {
    // The palette of the surface's colours (system colours resolve in it) and of the
    // buttons.
    QPalette palette;
    // Whether the push buttons and the check box are drawn; a widget with child buttons
    // draws them itself.
    bool buttons = true;
    // The style that draws the buttons, and their font; null: the application's (none
    // without a QApplication, where the buttons are drawn plainly).
    QStyle* style = nullptr;
    QFont buttonFont;
    // The element that the operator holds pressed now (drawn sunken), and the one under
    // the pointer; empty for none.
    std::string_view pressed;
    std::string_view hovered;
    // Whether the window that shows the surface is active.
    bool active = false;
  };

  // Options with the application's palette, style and button font.
  static Options ApplicationOptions();

  // Paints `surface` (null: none yet, the back colour and disabled buttons) with its top
  // left corner at the painter's origin.
  static void Paint(QPainter& p, const Surface* surface, const Options& options);

  // The push button or check box at `pos` (pixels from the top left corner) that a
  // press there reaches, by the stacking order; empty where none is, or where the one on
  // top is disabled.
  static std::string_view ClickableAt(const Surface* surface, QPoint pos);
  // Whether the button or check box called `name` takes clicks now.
  static bool ClickableEnabled(const Surface* surface, std::string_view name);

  // The surface's size in pixels.
  static QSize Size();
  // An element's rectangle in pixels (empty for an element without a size).
  static QRect ElementRect(const ElementDef& def);
  static QRect ElementRect(std::string_view name);
  // The font the labels ask for: the family, bold, at `points`; Qt picks the nearest
  // installed face where the family is missing.
  static QFont LabelQFont(double points);
  // A colour of the platform's format: a fixed 0x00BBGGRR, or a system colour from
  // `palette`.
  static QColor ToQColor(Color color, const QPalette& palette);
};

}  // namespace tarvik::qt
