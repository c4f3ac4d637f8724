#include "tarvik/qt/tarvik_widget.h"

#include <QCheckBox>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <vector>

#include "qt/widget_site.h"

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

void PaintLabel(QPainter& p, const ElementSpec& spec, const std::string& text,
                const QPalette& palette) {
  const QRect r = TarvikWidget::ElementRect(spec);
  // The labels keep the surface's back colour first and the window text as their text.
  const auto colors = LabelColors();
  p.fillRect(r, TarvikWidget::ToQColor(colors[0], palette));
  p.setPen(TarvikWidget::ToQColor(colors[2], palette));
  p.setFont(TarvikWidget::LabelQFont(spec.fontPoints));
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QString::fromStdString(text));
}

void PaintShape(QPainter& p, const ElementSpec& spec, const Shape& shape, const QPalette& palette) {
  const QRectF r = TarvikWidget::ElementRect(spec);
  const double d = std::min(r.width(), r.height());
  const QRectF circle(r.x() + (r.width() - d) / 2, r.y() + (r.height() - d) / 2, d, d);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The shape's own border keeps the platform's default: one pixel of window text.
  p.setPen(QPen(TarvikWidget::ToQColor(kWindowText, palette), 1));
  if (shape.fillStyle() == kFillSolid) {
    p.setBrush(TarvikWidget::ToQColor(shape.fillColor(), palette));
  } else {
    p.setBrush(Qt::NoBrush);
  }
  p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
  p.restore();
}

}  // namespace

TarvikWidget::TarvikWidget(EventLoop& loop, const LanguageTexts& texts, Module& module,
                           QWidget* parent)
    : QWidget(parent),
      site_(new Site(*this, loop, texts)),
      control_(Tarvik::Create(*site_, module)) {
  control_->surface().setObserver(site_);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  resize(sizeHint());

  // The push buttons and the check box are child widgets: they lie above the labels and
  // the lamp that the widget paints itself, take the focus in tab order and look native.
  const Surface& surface = control_->surface();
  std::vector<std::pair<int, QAbstractButton*>> tabOrder;
  for (const ElementSpec& spec : SurfaceLayout()) {
    QAbstractButton* button = nullptr;
    const QString caption = QString::fromUtf8(spec.caption.data(), spec.caption.size());
    if (spec.kind == ElementKind::PushButton) {
      button = new QPushButton(caption, this);
    } else if (spec.kind == ElementKind::CheckBox) {
      button = new ModelCheckBox(caption, this);
      button->setChecked(surface.Check1.checked());
    } else {
      continue;
    }
    button->setObjectName(QString::fromUtf8(spec.name.data(), spec.name.size()));
    button->setGeometry(ElementRect(spec));
    button->setEnabled(spec.enabledAtStart);
    // Opaque in the button face, as the platform's buttons and check boxes are: the texts
    // they cover do not show through.
    button->setBackgroundRole(QPalette::Button);
    button->setAutoFillBackground(true);
    connect(button, &QAbstractButton::clicked, this, [this, name = spec.name] { click(name); });
    buttons_[spec.name] = button;
    tabOrder.emplace_back(spec.tabIndex, button);
  }
  for (const PushButton* b :
       {&surface.CommandReset, &surface.Command1, &surface.Command2, &surface.Command3})
    buttons_[b->name()]->setEnabled(b->Enabled());
  // Stacked as defined: raising them from the last to the first leaves the first on top.
  const auto layout = SurfaceLayout();
  for (auto it = layout.rbegin(); it != layout.rend(); ++it)
    if (auto b = buttons_.find(it->name); b != buttons_.end()) b->second->raise();
  std::sort(tabOrder.begin(), tabOrder.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < tabOrder.size(); ++i)
    setTabOrder(tabOrder[i - 1].second, tabOrder[i].second);
}

TarvikWidget::~TarvikWidget() {
  Site* site = site_;
  site->detach();
  // The teardown runs now; the control is freed now or when its running handler returns,
  // and the site with it.
  control_.reset();
  site->release();
}

void TarvikWidget::Init(int16_t Nummer, int16_t AktuelleMaschine,
                        const std::string& MaschinenBezeichnung, bool value) {
  // Nothing of the widget is touched after the call: it may be gone by then.
  Site::Call call(*site_);
  control_->Init(Nummer, AktuelleMaschine, MaschinenBezeichnung, value);
}

void TarvikWidget::Start(bool value) {
  Site::Call call(*site_);
  control_->Start(value);
}

int32_t TarvikWidget::AbsoluteHoehe() {
  Site::Call call(*site_);
  return control_->AbsoluteHoehe();
}

void TarvikWidget::Refresh(bool value) {
  Site::Call call(*site_);
  control_->Refresh(value);
}

void TarvikWidget::Terminate(bool value) {
  Site::Call call(*site_);
  control_->Terminate(value);
}

InvokeResult TarvikWidget::Invoke(int32_t dispatchId, std::span<const Variant> args) {
  Site::Call call(*site_);
  return control_->Invoke(dispatchId, args);
}

bool TarvikWidget::click(std::string_view name) {
  Site::Call call(*site_);
  return control_->surface().click(name);
}

void TarvikWidget::setSurfaceObserver(SurfaceObserver* observer) {
  site_->setHostObserver(observer);
}

QSize TarvikWidget::sizeHint() const { return {ToPixels(kSurfaceWidth), ToPixels(kSurfaceHeight)}; }

QRect TarvikWidget::ElementRect(const ElementSpec& spec) {
  if (!spec.hasSize) return {};
  return {ToPixels(spec.left), ToPixels(spec.top), ToPixels(spec.width), ToPixels(spec.height)};
}

QRect TarvikWidget::ElementRect(std::string_view name) {
  for (const ElementSpec& spec : SurfaceLayout())
    if (spec.name == name) return ElementRect(spec);
  return {};
}

QFont TarvikWidget::LabelQFont(double points) {
  const FontSpec spec = LabelFont(points);
  QFont font(QString::fromUtf8(spec.face.data(), spec.face.size()));
  // Where the family is not installed, a sans-serif face stands in for it.
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(static_cast<QFont::Weight>(spec.weight));
  font.setPointSizeF(spec.points);
  font.setItalic(spec.italic);
  font.setUnderline(spec.underline);
  font.setStrikeOut(spec.strikethrough);
  return font;
}

QColor TarvikWidget::ToQColor(Color color, const QPalette& palette) {
  if (color & kSystemColor) return palette.color(SystemColorRole(color & ~kSystemColor));
  return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

void TarvikWidget::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  const QPalette& pal = palette();
  p.fillRect(rect(), ToQColor(kSurfaceBackColor, pal));
  const Surface& surface = control_->surface();
  const auto layout = SurfaceLayout();
  // From the bottom of the stack up: each element lies above the ones defined after it.
  // Timers and the language selector show nothing at run time; the buttons and the check
  // box are child widgets, above everything painted here.
  for (auto it = layout.rbegin(); it != layout.rend(); ++it) {
    if (it->kind == ElementKind::Label) {
      if (const Label* label = surface.label(it->name)) PaintLabel(p, *it, label->text(), pal);
    } else if (it->kind == ElementKind::Shape) {
      PaintShape(p, *it, surface.ShapeKomm, pal);
    }
  }
}

void TarvikWidget::elementChanged(std::string_view name) { update(ElementRect(name)); }

void TarvikWidget::enabledChanged(std::string_view name, bool enabled) {
  if (auto b = buttons_.find(name); b != buttons_.end()) b->second->setEnabled(enabled);
}

void TarvikWidget::checkChanged(std::string_view name, bool checked) {
  if (auto b = buttons_.find(name); b != buttons_.end()) b->second->setChecked(checked);
}

}  // namespace tarvik::qt
