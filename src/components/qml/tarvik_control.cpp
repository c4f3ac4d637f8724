#include "tarvik/qml/tarvik_control.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QQuickWindow>

#include "components/qml/control_site.h"
#include "components/qt/init_arguments.h"
#include "components/qt/report_tap.h"
#include "tarvik/qt/surface_painter.h"

namespace tarvik::qml {

using qt::SurfacePainter;

TarvikControl::TarvikControl(QQuickItem* parent)
    : QQuickPaintedItem(parent),
      site_(new Site(*this, qt::QtRuntime::Instance())),
      control_(Tarvik::Create(*site_, qt::QtRuntime::Instance().GetModule())) {
  control_->SetSurfaceObserver(site_);
  site_->ListenForReports(qt::ReportTap::Of(qt::QtRuntime::Instance().GetModule()),
                          control_->StrandTag());
  const QSize size = SurfacePainter::Size();
  setImplicitSize(size.width(), size.height());
  // The painter covers the whole surface, in its own back colour.
  setOpaquePainting(true);
  setAcceptedMouseButtons(Qt::LeftButton);
  setAcceptHoverEvents(true);
  communicationText_ = QString::fromStdString(control_->GetSurface().KommText.Text());
  errorText_ = QString::fromStdString(control_->GetSurface().FehlerText.Text());
}

TarvikControl::~TarvikControl() {
  Site* site = site_;
  site->Detach();
  // The teardown runs now; the control is freed now or when its running handler returns,
  // and the site with it.
  control_.reset();
  site->Release();
}

void TarvikControl::SetUnitNumber(int value) {
  if (!qt::TakesSixteenBits("TarvikControl", "unit number", value, unitNumber_)) return;
  if (value == unitNumber_) return;
  unitNumber_ = value;
  QueueInit();
  emit unitNumberChanged(value);
}

void TarvikControl::SetMachineIndex(int value) {
  if (!qt::TakesSixteenBits("TarvikControl", "machine index", value, machineIndex_)) return;
  if (value == machineIndex_) return;
  machineIndex_ = value;
  QueueInit();
  emit machineIndexChanged(value);
}

void TarvikControl::SetDesignation(const QString& value) {
  if (value == designation_) return;
  designation_ = value;
  QueueInit();
  emit designationChanged(value);
}

void TarvikControl::QueueInit() {
  // A scene sets the properties one by one while it makes the item; the Init waits for
  // the item to be complete.
  if (!isComponentComplete()) {
    initWanted_ = true;
    return;
  }
  if (initQueued_) return;
  initQueued_ = true;
  // Posted to the control's loop, as the widget does: the loop's next pass is where the
  // control's own events run.
  site_->Loop().Post([self = QPointer<TarvikControl>(this)] {
    if (self && self->initQueued_) self->InitNow();
  });
}

void TarvikControl::componentComplete() {
  QQuickPaintedItem::componentComplete();
  if (initWanted_) QueueInit();
}

void TarvikControl::InitNow() {
  initQueued_ = false;
  const std::string designation = designation_.toStdString();
  // Nothing of the item is touched after the call: it may be gone by then.
  Site::Call call(*site_);
  control_->Init(static_cast<int16_t>(unitNumber_), static_cast<int16_t>(machineIndex_),
                 designation, true);
}

bool TarvikControl::Click(std::string_view name) {
  // As the widget's view: only a control that waits for its unit would make the yield
  // that took the click wait for it too.
  if (CurrentStrandTag() != nullptr && control_->Waiting()) {
    QMetaObject::invokeMethod(
        this, [this, n = std::string(name)] { Click(n); }, Qt::QueuedConnection);
    return true;
  }
  Site::Call call(*site_);
  return control_->Click(name);
}

bool TarvikControl::reset() { return Click("CommandReset"); }

void TarvikControl::Follow(std::string_view element, const std::string* text) {
  // Called inside the control's handler, before the element takes the change: the
  // drawing comes at the next frame, when it has; the properties change and their
  // signals go out from the loop's next event processing, where a handler in the scene
  // runs on no control's stack.
  update();
  if (text && (element == "KommText" || element == "FehlerText")) {
    QMetaObject::invokeMethod(
        this,
        [this, comm = element == "KommText", t = QString::fromStdString(*text)] {
          QString& shown = comm ? communicationText_ : errorText_;
          if (shown == t) return;
          shown = t;
          if (comm) {
            emit communicationTextChanged(t);
          } else {
            emit errorTextChanged(t);
          }
        },
        Qt::QueuedConnection);
  } else if (element == "ShapeKomm") {
    // The tick colours the lamp where it mirrors the state into the store.
    QMetaObject::invokeMethod(
        this,
        [this, s = static_cast<int>(control_->State().KommZustand)] {
          if (state_ == s) return;
          state_ = s;
          emit stateChanged(s);
        },
        Qt::QueuedConnection);
  }
}

void TarvikControl::Reported(double number, const std::string& source,
                             const std::string& description) {
  // Not inside the step that made it: a handler may destroy the item, which the control
  // takes only where it yields.
  site_->Loop().Post([self = QPointer<TarvikControl>(this), number,
                      source = QString::fromStdString(source),
                      description = QString::fromStdString(description)] {
    if (self) emit self->reportHandedOver(number, source, description);
  });
}

void TarvikControl::paint(QPainter* painter) {
  SurfacePainter::Options options = SurfacePainter::ApplicationOptions();
  options.pressed = hovered_ == pressed_ ? pressed_ : std::string_view();
  options.hovered = hovered_;
  options.active = window() && window()->isActive();
  painter->setRenderHint(QPainter::TextAntialiasing);
  SurfacePainter::Paint(*painter, &control_->GetSurface(), options);
}

void TarvikControl::mousePressEvent(QMouseEvent* event) {
  pressed_ = SurfacePainter::ClickableAt(&control_->GetSurface(), event->position().toPoint());
  if (pressed_.empty()) {
    event->ignore();  // for what lies below the item
    return;
  }
  hovered_ = pressed_;
  update();
}

void TarvikControl::mouseMoveEvent(QMouseEvent* event) {
  // A press that leaves its element shows it raised again, and releases it without a click.
  const std::string_view at =
      SurfacePainter::ClickableAt(&control_->GetSurface(), event->position().toPoint());
  if ((at == pressed_) != (hovered_ == pressed_)) update();
  hovered_ = at;
}

void TarvikControl::mouseReleaseEvent(QMouseEvent* event) {
  const std::string_view name = pressed_;
  pressed_ = {};
  update();
  if (!name.empty() &&
      SurfacePainter::ClickableAt(&control_->GetSurface(), event->position().toPoint()) == name)
    Click(name);  // the item may be gone afterwards
}

void TarvikControl::mouseUngrabEvent() {
  pressed_ = {};
  update();
}

void TarvikControl::hoverMoveEvent(QHoverEvent* event) {
  const std::string_view at =
      SurfacePainter::ClickableAt(&control_->GetSurface(), event->position().toPoint());
  if (at != hovered_) {
    hovered_ = at;
    update();
  }
}

void TarvikControl::hoverLeaveEvent(QHoverEvent* /*event*/) {
  if (!hovered_.empty()) {
    hovered_ = {};
    update();
  }
}

}  // namespace tarvik::qml
