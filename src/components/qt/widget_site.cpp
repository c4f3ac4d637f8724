#include "components/qt/widget_site.h"

namespace tarvik::qt {

void TarvikWidget::Site::EventStarted(std::string_view element) {
  SurfaceFanOut::EventStarted(element);
  Enter();
}

void TarvikWidget::Site::EventEnded(std::string_view element) {
  // The last event of a released site deletes it, after the host has heard of the end.
  struct Leave {
    Site* site;
    ~Leave() { site->Leave(); }
  } leave{this};
  SurfaceFanOut::EventEnded(element);
  // The host hears what the event changed once it has ended, where it may call into the
  // control again or destroy the widget.
  if (host_) host_->Follow();
}

}  // namespace tarvik::qt
