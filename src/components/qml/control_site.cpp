#include "components/qml/control_site.h"

namespace tarvik::qml {

void TarvikControl::Site::Release() {
  released_ = true;
  if (depth_ == 0) delete this;
}

void TarvikControl::Site::Leave() noexcept {
  if (--depth_ == 0 && released_) delete this;
}

void TarvikControl::Site::EventStarted(std::string_view /*element*/) { Enter(); }

void TarvikControl::Site::EventEnded(std::string_view /*element*/) {
  // The last event of a released site deletes it.
  Leave();
}

}  // namespace tarvik::qml
