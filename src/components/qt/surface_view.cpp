#include "tarvik/qt/surface_view.h"

#include <QCheckBox>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <utility>
#include <vector>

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

// The check box's mark is the control's: a click only asks the control to toggle it, and
// the mark follows the control's model. The whole box takes clicks, not only its mark and
// caption.
class ModelCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  void nextCheckState() override {}
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

void PaintLabel(QPainter& p, const ElementDef& def, const std::string& text,
                const QPalette& palette) {
  const QRect r = SurfaceView::ElementRect(def);
  // The labels keep the surface's back colour first and the window text as their text.
  const auto colors = LabelColors();
  p.fillRect(r, SurfaceView::ToQColor(colors[0], palette));
  p.setPen(SurfaceView::ToQColor(colors[2], palette));
  p.setFont(SurfaceView::LabelQFont(def.fontPoints));
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QString::fromStdString(text));
}

void PaintShape(QPainter& p, const ElementDef& def, const Shape& shape, const QPalette& palette) {
  const QRectF r = SurfaceView::ElementRect(def);
  const double d = std::min(r.width(), r.height());
  const QRectF circle(r.x() + (r.width() - d) / 2, r.y() + (r.height() - d) / 2, d, d);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The shape's own border keeps the platform's default: one pixel of window text.
  p.setPen(QPen(SurfaceView::ToQColor(kWindowText, palette), 1));
  if (shape.FillStyle() == kFillSolid) {
    p.setBrush(SurfaceView::ToQColor(shape.FillColor(), palette));
  } else {
    p.setBrush(Qt::NoBrush);
  }
  p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
  p.restore();
}

}  // namespace

SurfaceView::SurfaceView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  resize(sizeHint());

  // The push buttons and the check box are child widgets: they lie above the labels and
  // the lamp that the view paints itself, take the focus in tab order and look native.
  std::vector<std::pair<int, QAbstractButton*>> tabOrder;
  for (const ElementDef& def : SurfaceLayout()) {
    QAbstractButton* button = nullptr;
    const QString caption = QString::fromUtf8(def.caption.data(), def.caption.size());
    if (def.kind == ElementKind::PushButton) {
      button = new QPushButton(caption, this);
    } else if (def.kind == ElementKind::CheckBox) {
      button = new ModelCheckBox(caption, this);
    } else {
      continue;
    }
    button->setObjectName(QString::fromUtf8(def.name.data(), def.name.size()));
    button->setGeometry(ElementRect(def));
    button->setEnabled(false);  // until there is a surface to click
    // Opaque in the button face, as the platform's buttons and check boxes are: the texts
    // they cover do not show through.
    button->setBackgroundRole(QPalette::Button);
    button->setAutoFillBackground(true);
    connect(button, &QAbstractButton::clicked, this, [this, name = def.name] { Clicked(name); });
    buttons_[def.name] = button;
    tabOrder.emplace_back(def.tabIndex, button);
  }
  // Stacked as defined: raising them from the last to the first leaves the first on top.
  const auto layout = SurfaceLayout();
  for (auto it = layout.rbegin(); it != layout.rend(); ++it)
    if (auto b = buttons_.find(it->name); b != buttons_.end()) b->second->raise();
  std::sort(tabOrder.begin(), tabOrder.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < tabOrder.size(); ++i)
    setTabOrder(tabOrder[i - 1].second, tabOrder[i].second);
}

void SurfaceView::SetControl(Tarvik* control) {
  control_ = control;
  for (auto& [name, button] : buttons_) button->setEnabled(false);
  if (const Surface* s = GetSurface()) {
    for (const PushButton* b : {&s->CommandReset, &s->Command1, &s->Command2, &s->Command3})
      buttons_[b->Name()]->setEnabled(b->Enabled());
    // The check box's model has no Enabled: it keeps its design-time setting.
    buttons_[s->Check1.Name()]->setEnabled(s->Check1.Def().enabledAtStart);
    buttons_[s->Check1.Name()]->setChecked(s->Check1.Checked());
  }
  update();
}

void SurfaceView::SetClickHandler(std::function<void(std::string_view)> handler) {
  onClick_ = std::move(handler);
}

void SurfaceView::Clicked(std::string_view name) {
  // A click that Qt hands over inside a control's handler (its yield runs Qt's events)
  // on a control that waits for its unit waits for the loop's top: there it waits
  // without holding the control whose yield took it. A click on a control that is free,
  // or on the yielding control itself, runs in the yield, as the surface's events do.
  if (CurrentStrandTag() != nullptr && (control_ == nullptr || control_->Waiting())) {
    QMetaObject::invokeMethod(
        this, [this, n = std::string(name)] { Clicked(n); }, Qt::QueuedConnection);
    return;
  }
  if (onClick_) {
    // A copy, so that the handler may destroy the view and with it onClick_.
    const auto handler = onClick_;
    handler(name);
  } else if (control_) {
    control_->Click(name);
  }
}

void SurfaceView::ElementChanged(std::string_view name) { update(ElementRect(name)); }

void SurfaceView::EnabledChanged(std::string_view name, bool enabled) {
  if (auto b = buttons_.find(name); b != buttons_.end()) b->second->setEnabled(enabled);
}

void SurfaceView::CheckChanged(std::string_view name, bool checked) {
  if (auto b = buttons_.find(name); b != buttons_.end()) b->second->setChecked(checked);
}

QSize SurfaceView::sizeHint() const { return {ToPixels(kSurfaceWidth), ToPixels(kSurfaceHeight)}; }

QRect SurfaceView::ElementRect(const ElementDef& def) {
  if (!def.hasSize) return {};
  return {ToPixels(def.left), ToPixels(def.top), ToPixels(def.width), ToPixels(def.height)};
}

QRect SurfaceView::ElementRect(std::string_view name) {
  for (const ElementDef& def : SurfaceLayout())
    if (def.name == name) return ElementRect(def);
  return {};
}

QFont SurfaceView::LabelQFont(double points) {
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

QColor SurfaceView::ToQColor(Color color, const QPalette& palette) {
  if (color & kSystemColor) return palette.color(SystemColorRole(color & ~kSystemColor));
  return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

void SurfaceView::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  const QPalette& pal = palette();
  p.fillRect(rect(), ToQColor(kSurfaceBackColor, pal));
  const Surface* shown = GetSurface();
  if (!shown) return;
  const auto layout = SurfaceLayout();
  // From the bottom of the stack up: each element lies above the ones defined after it.
  // Timers and the language selector show nothing at run time; the buttons and the check
  // box are child widgets, above everything painted here.
  for (auto it = layout.rbegin(); it != layout.rend(); ++it) {
    if (it->kind == ElementKind::Label) {
      if (const Label* label = shown->GetLabel(it->name)) PaintLabel(p, *it, label->Text(), pal);
    } else if (it->kind == ElementKind::Shape) {
      PaintShape(p, *it, shown->ShapeKomm, pal);
    }
  }
}

}  // namespace tarvik::qt
