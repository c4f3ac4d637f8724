#include "tarvik/qt/tarvik_widget.h"

#include "components/qt/widget_site.h"

namespace tarvik::qt {

TarvikWidget::TarvikWidget(EventLoop& loop, const LanguageTexts& texts, Module& module,
                           QWidget* parent)
    : SurfaceView(parent),
      site_(new Site(*this, loop, texts)),
      control_(Tarvik::Create(*site_, module)) {
  control_->SetSurfaceObserver(site_);
  SetControl(control_.get());
  // Through the widget's own click, which keeps the site for the length of the click.
  SetClickHandler([this](std::string_view name) { Click(name); });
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

}  // namespace tarvik::qt
