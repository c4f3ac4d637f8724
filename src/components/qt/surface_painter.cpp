#include "tarvik/qt/surface_painter.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

namespace tarvik::qt {
namespace {

constexpr Color kSystemColor = 0x80000000;
constexpr Color kWindowText = kSystemColor + 8;

// The system colours by their index, in the palette's roles.
QPalette::ColorRole SystemColorRole(Color index) {
  switch (index) {
    case 4:
      return QPalette::Window;  // menu background
    case 5:
      return QPalette::Base;  // window background
    case 7:
      return QPalette::WindowText;  // menu text
    case 8:
      return QPalette::WindowText;  // window text
    case 13:
      return QPalette::Highlight;  // highlight
    case 14:
      return QPalette::HighlightedText;  // highlight text
    case 15:
      return QPalette::Button;  // button face
    case 16:
      return QPalette::Dark;  // button shadow
    case 17:
      return QPalette::PlaceholderText;  // grey text
    case 18:
      return QPalette::ButtonText;  // button text
    case 20:
      return QPalette::Light;  // button highlight
    case 21:
      return QPalette::Shadow;  // dark shadow
    case 22:
      return QPalette::Midlight;  // light
    case 23:
      return QPalette::ToolTipText;  // tip text
    case 24:
      return QPalette::ToolTipBase;  // tip background
    default:
      return QPalette::Window;
  }
}

int ToPixels(int32_t twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }

void PaintLabel(QPainter& p, const ElementDef& def, const std::string& text,
                const QPalette& palette) {
  const QRect r = SurfacePainter::ElementRect(def);
  // The labels keep the surface's back colour first and the window text as their text.
  const auto colors = LabelColors();
  p.fillRect(r, SurfacePainter::ToQColor(colors[0], palette));
  p.setPen(SurfacePainter::ToQColor(colors[2], palette));
  p.setFont(SurfacePainter::LabelQFont(def.fontPoints));
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QString::fromStdString(text));
}

void PaintShape(QPainter& p, const ElementDef& def, const Shape& shape, const QPalette& palette) {
  const QRectF r = SurfacePainter::ElementRect(def);
  const double d = std::min(r.width(), r.height());
  const QRectF circle(r.x() + (r.width() - d) / 2, r.y() + (r.height() - d) / 2, d, d);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The shape's own border keeps the platform's default: one pixel of window text.
  p.setPen(QPen(SurfacePainter::ToQColor(kWindowText, palette), 1));
  if (shape.FillStyle() == kFillSolid) {
    p.setBrush(SurfacePainter::ToQColor(shape.FillColor(), palette));
  } else {
    p.setBrush(Qt::NoBrush);
  }
  p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
  p.restore();
}

bool Checked(const Surface* surface, std::string_view name) {
  return surface && surface->Check1.Name() == name && surface->Check1.Checked();
}

// A push button or the check box as the style draws the widget: the state a widget of
// that kind would give its style option, in its own coordinates, over the button face
// that the widget fills its background with.
void PaintButton(QPainter& p, const ElementDef& def, const Surface* surface,
                 const SurfacePainter::Options& o) {
  const QRect r = SurfacePainter::ElementRect(def);
  const bool enabled = SurfacePainter::ClickableEnabled(surface, def.name);
  const bool pressed = enabled && o.pressed == def.name;
  const bool checkBox = def.kind == ElementKind::CheckBox;
  QPalette palette = o.palette;
  palette.setCurrentColorGroup(!enabled ? QPalette::Disabled
                               : o.active ? QPalette::Active
                                          : QPalette::Inactive);
  const QString caption = QString::fromUtf8(def.caption.data(), def.caption.size());

  p.save();
  p.translate(r.topLeft());
  const QRect local(QPoint(0, 0), r.size());
  p.fillRect(local, palette.brush(QPalette::Button));
  p.setFont(o.buttonFont);
  p.setPen(palette.color(QPalette::ButtonText));
  if (o.style) {
    QStyleOptionButton opt;
    opt.rect = local;
    opt.palette = palette;
    opt.fontMetrics = QFontMetrics(o.buttonFont);
    opt.direction = Qt::LeftToRight;
    opt.text = caption;
    opt.state = QStyle::State_None;
    if (enabled) opt.state |= QStyle::State_Enabled;
    if (o.active) opt.state |= QStyle::State_Active;
    if (enabled && o.hovered == def.name) opt.state |= QStyle::State_MouseOver;
    if (pressed) opt.state |= QStyle::State_Sunken;
    if (checkBox) {
      opt.state |= Checked(surface, def.name) ? QStyle::State_On : QStyle::State_Off;
      o.style->drawControl(QStyle::CE_CheckBox, &opt, &p);
    } else {
      opt.features = QStyleOptionButton::None;
      if (!pressed) opt.state |= QStyle::State_Raised;
      opt.iconSize = QSize(o.style->pixelMetric(QStyle::PM_ButtonIconSize),
                           o.style->pixelMetric(QStyle::PM_ButtonIconSize));
      o.style->drawControl(QStyle::CE_PushButton, &opt, &p);
    }
  } else if (checkBox) {
    // No style without a QApplication: a plain box and its caption.
    const int side = std::min(13, local.height() - 2);
    const QRect box(1, (local.height() - side) / 2, side, side);
    p.fillRect(box, palette.brush(QPalette::Base));
    p.drawRect(box.adjusted(0, 0, -1, -1));
    if (Checked(surface, def.name)) {
      p.drawLine(box.topLeft() + QPoint(3, 3), box.bottomRight() - QPoint(3, 3));
      p.drawLine(box.topRight() + QPoint(-3, 3), box.bottomLeft() + QPoint(3, -3));
    }
    p.drawText(local.adjusted(side + 5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, caption);
  } else {
    p.setPen(palette.color(pressed ? QPalette::Dark : QPalette::Light));
    p.drawRect(local.adjusted(0, 0, -1, -1));
    p.setPen(palette.color(QPalette::ButtonText));
    p.drawText(local, Qt::AlignCenter, caption);
  }
  p.restore();
}

bool IsClickable(const ElementDef& def) {
  return def.kind == ElementKind::PushButton || def.kind == ElementKind::CheckBox;
}

}  // namespace

SurfacePainter::Options SurfacePainter::ApplicationOptions() {
  Options o;
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    o.palette = QApplication::palette("QPushButton");
    o.style = QApplication::style();
    o.buttonFont = QApplication::font("QPushButton");
  } else {
    o.palette = QGuiApplication::palette();
    o.buttonFont = QGuiApplication::font();
  }
  return o;
}

void SurfacePainter::Paint(QPainter& p, const Surface* surface, const Options& options) {
  const QPalette& pal = options.palette;
  p.fillRect(QRect(QPoint(0, 0), Size()), ToQColor(kSurfaceBackColor, pal));
  const auto layout = SurfaceLayout();
  // From the bottom of the stack up: each element lies above the ones defined after it.
  // Timers and the language selector show nothing at run time.
  for (auto it = layout.rbegin(); it != layout.rend(); ++it) {
    if (it->kind == ElementKind::Label) {
      if (!surface) continue;
      if (const Label* label = surface->GetLabel(it->name)) PaintLabel(p, *it, label->Text(), pal);
    } else if (it->kind == ElementKind::Shape) {
      if (surface) PaintShape(p, *it, surface->ShapeKomm, pal);
    } else if (IsClickable(*it) && options.buttons) {
      PaintButton(p, *it, surface, options);
    }
  }
}

std::string_view SurfacePainter::ClickableAt(const Surface* surface, QPoint pos) {
  // The first defined lies on top: it takes the press, or swallows it while disabled.
  for (const ElementDef& def : SurfaceLayout()) {
    if (!IsClickable(def) || !ElementRect(def).contains(pos)) continue;
    return ClickableEnabled(surface, def.name) ? def.name : std::string_view();
  }
  return {};
}

bool SurfacePainter::ClickableEnabled(const Surface* surface, std::string_view name) {
  if (!surface) return false;
  for (const PushButton* b :
       {&surface->CommandReset, &surface->Command1, &surface->Command2, &surface->Command3})
    if (b->Name() == name) return b->Enabled();
  // The check box's model has no Enabled: it keeps its design-time setting.
  if (surface->Check1.Name() == name) return surface->Check1.Def().enabledAtStart;
  return false;
}

QSize SurfacePainter::Size() { return {ToPixels(kSurfaceWidth), ToPixels(kSurfaceHeight)}; }

QRect SurfacePainter::ElementRect(const ElementDef& def) {
  if (!def.hasSize) return {};
  return {ToPixels(def.left), ToPixels(def.top), ToPixels(def.width), ToPixels(def.height)};
}

QRect SurfacePainter::ElementRect(std::string_view name) {
  for (const ElementDef& def : SurfaceLayout())
    if (def.name == name) return ElementRect(def);
  return {};
}

QFont SurfacePainter::LabelQFont(double points) {
  const FontSpec def = LabelFont(points);
  QFont font(QString::fromUtf8(def.face.data(), def.face.size()));
  // Where the family is not installed, a sans-serif face stands in for it.
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(static_cast<QFont::Weight>(def.weight));
  font.setPointSizeF(def.points);
  font.setItalic(def.italic);
  font.setUnderline(def.underline);
  font.setStrikeOut(def.strikethrough);
  return font;
}

QColor SurfacePainter::ToQColor(Color color, const QPalette& palette) {
  if (color & kSystemColor) return palette.color(SystemColorRole(color & ~kSystemColor));
  return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

}  // namespace tarvik::qt
