#include "qt/widget_site.h"

namespace tarvik::qt {

void TarvikWidget::Site::release() {
  released_ = true;
  if (depth_ == 0) delete this;
}

void TarvikWidget::Site::leave() noexcept {
  if (--depth_ == 0 && released_) delete this;
}

// The host's observer hears of a change first: when it makes the set fail, the widget
// must not show the change either.

void TarvikWidget::Site::textChanged(std::string_view element, const std::string& text) {
  if (host_) host_->textChanged(element, text);
  if (widget_) widget_->elementChanged(element);
}

void TarvikWidget::Site::fillChanged(std::string_view element, Color color) {
  if (host_) host_->fillChanged(element, color);
  if (widget_) widget_->elementChanged(element);
}

void TarvikWidget::Site::enabledChanged(std::string_view element, bool enabled) {
  if (host_) host_->enabledChanged(element, enabled);
  if (widget_) widget_->enabledChanged(element, enabled);
}

void TarvikWidget::Site::checkChanged(std::string_view element, bool checked) {
  if (host_) host_->checkChanged(element, checked);
  if (widget_) widget_->checkChanged(element, checked);
}

void TarvikWidget::Site::eventStarted(std::string_view element) {
  if (host_) host_->eventStarted(element);
  enter();
}

void TarvikWidget::Site::eventEnded(std::string_view element) {
  // The last event of a released site deletes it, after the host has heard of the end.
  struct Leave {
    Site* site;
    ~Leave() { site->leave(); }
  } leave{this};
  if (host_) host_->eventEnded(element);
}

}  // namespace tarvik::qt
