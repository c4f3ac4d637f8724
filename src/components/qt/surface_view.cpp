#include "tarvik/qt/surface_view.h"

#include <QCheckBox>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <utility>
#include <vector>

#include "tarvik/qt/surface_painter.h"

namespace tarvik::qt {
namespace {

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

QSize SurfaceView::sizeHint() const { return SurfacePainter::Size(); }

QRect SurfaceView::ElementRect(const ElementDef& def) { return SurfacePainter::ElementRect(def); }

QRect SurfaceView::ElementRect(std::string_view name) { return SurfacePainter::ElementRect(name); }

QFont SurfaceView::LabelQFont(double points) { return SurfacePainter::LabelQFont(points); }

QColor SurfaceView::ToQColor(Color color, const QPalette& palette) {
  return SurfacePainter::ToQColor(color, palette);
}

void SurfaceView::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(kSurfaceBackColor, palette()));
  SurfacePainter::Options options;
  options.palette = palette();
  // The buttons and the check box are child widgets, above everything painted here.
  options.buttons = false;
  SurfacePainter::Paint(p, GetSurface(), options);
}

}  // namespace tarvik::qt
