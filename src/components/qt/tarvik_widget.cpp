#include "tarvik/qt/tarvik_widget.h"

#include <QPointer>
#include <QSizePolicy>

#include "components/qt/init_arguments.h"
#include "components/qt/report_tap.h"
#include "components/qt/widget_site.h"
#include "tarvik/qt/qt_runtime.h"

namespace tarvik::qt {

TarvikWidget::TarvikWidget(QWidget* parent)
    : TarvikWidget(QtRuntime::Instance().Loop(), QtRuntime::Instance().Texts(),
                   QtRuntime::Instance().GetModule(), parent) {}

TarvikWidget::TarvikWidget(EventLoop& loop, const LanguageTexts& texts, Module& module,
                           QWidget* parent)
    : SurfaceView(parent),
      site_(new Site(*this, loop, texts)),
      control_(Tarvik::Create(*site_, module)) {
  control_->SetSurfaceObserver(site_);
  SetControl(control_.get());
  // Through the widget's own click, which keeps the site for the length of the click.
  SetClickHandler([this](std::string_view name) { Click(name); });
  // The surface has one size: a layout places the widget but does not stretch it.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  site_->ListenForReports(ReportTap::Of(module), control_->StrandTag());
}

TarvikWidget::~TarvikWidget() {
  Site* site = site_;
  site->Detach();
  SetControl(nullptr);
  // The teardown runs now; the control is freed now or when its running handler returns,
  // and the site with it.
  control_.reset();
  site->Release();
}

void TarvikWidget::Init(int16_t Nummer, int16_t AktuelleMaschine,
                        const std::string& MaschinenBezeichnung, bool value) {
  // The properties show the arguments of the last Init, however it was called; a
  // queued Init has nothing left to do.
  initQueued_ = false;
  const QPointer<TarvikWidget> self(this);
  const QString designation = QString::fromStdString(MaschinenBezeichnung);
  auto tell = [this](auto& field, const auto& value, auto signal) {
    if (field == value) return;
    field = value;
    emit(this->*signal)(value);
  };
  tell(unitNumber_, int{Nummer}, &TarvikWidget::unitNumberChanged);
  if (self) tell(machineIndex_, int{AktuelleMaschine}, &TarvikWidget::machineIndexChanged);
  if (self) tell(designation_, designation, &TarvikWidget::designationChanged);
  if (!self) return;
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

bool TarvikWidget::Click(std::string_view name) {
  Site::Call call(*site_);
  return control_->Click(name);
}

void TarvikWidget::SetSurfaceObserver(SurfaceObserver* observer) {
  site_->SetHostObserver(observer);
}

void TarvikWidget::setUnitNumber(int value) {
  if (!TakesSixteenBits("TarvikWidget", "unit number", value, unitNumber_)) return;
  if (value == unitNumber_) return;
  unitNumber_ = value;
  QueueInit();
  emit unitNumberChanged(value);
}

void TarvikWidget::setMachineIndex(int value) {
  if (!TakesSixteenBits("TarvikWidget", "machine index", value, machineIndex_)) return;
  if (value == machineIndex_) return;
  machineIndex_ = value;
  QueueInit();
  emit machineIndexChanged(value);
}

void TarvikWidget::setDesignation(const QString& value) {
  if (value == designation_) return;
  designation_ = value;
  QueueInit();
  emit designationChanged(value);
}

int TarvikWidget::state() const noexcept { return control_->State().KommZustand; }

QString TarvikWidget::communicationText() const {
  return QString::fromStdString(control_->GetSurface().KommText.Text());
}

QString TarvikWidget::errorText() const {
  return QString::fromStdString(control_->GetSurface().FehlerText.Text());
}

bool TarvikWidget::reset() { return Click("CommandReset"); }

void TarvikWidget::QueueInit() {
  if (designMode_ || initQueued_) return;
  initQueued_ = true;
  // Posted to the control's loop, not to Qt's queue: the loop's next pass is where the
  // control's own events run, on a Qt loop and on a test's clock alike.
  site_->Loop().Post([self = QPointer<TarvikWidget>(this)] {
    if (!self || !self->initQueued_) return;
    self->Init(static_cast<int16_t>(self->unitNumber_), static_cast<int16_t>(self->machineIndex_),
               self->designation_.toStdString());
  });
}

void TarvikWidget::Follow() {
  const QPointer<TarvikWidget> self(this);
  const int state = this->state();
  if (state != toldState_) {
    toldState_ = state;
    emit stateChanged(state);
    if (!self) return;
  }
  const Surface& surface = control_->GetSurface();
  if (surface.KommText.Text() != toldKommText_) {
    toldKommText_ = surface.KommText.Text();
    emit communicationTextChanged(QString::fromStdString(toldKommText_));
    if (!self) return;
  }
  if (surface.FehlerText.Text() != toldFehlerText_) {
    toldFehlerText_ = surface.FehlerText.Text();
    emit errorTextChanged(QString::fromStdString(toldFehlerText_));
  }
}

void TarvikWidget::Reported(double number, const std::string& source,
                            const std::string& description) {
  // Not inside the step that failed: a slot may destroy the widget, which the control
  // takes only where it yields.
  site_->Loop().Post([self = QPointer<TarvikWidget>(this), number,
                      source = QString::fromStdString(source),
                      description = QString::fromStdString(description)] {
    if (self) emit self->reportHandedOver(number, source, description);
  });
}

}  // namespace tarvik::qt
