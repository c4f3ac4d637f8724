#include "components/qt/widget_site.h"

namespace tarvik::qt {

void TarvikWidget::Site::release() {
  released_ = true;
  if (depth_ == 0) delete this;
}

void TarvikWidget::Site::leave() noexcept {
  if (--depth_ == 0 && released_) delete this;
}

void TarvikWidget::Site::eventStarted(std::string_view element) {
  SurfaceFanOut::eventStarted(element);
  enter();
}

void TarvikWidget::Site::eventEnded(std::string_view element) {
  // The last event of a released site deletes it, after the host has heard of the end.
  struct Leave {
    Site* site;
    ~Leave() { site->leave(); }
  } leave{this};
  SurfaceFanOut::eventEnded(element);
}

}  // namespace tarvik::qt
