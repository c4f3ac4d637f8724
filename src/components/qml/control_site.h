// The site on which an item's control runs, and the observer of its surface; the lifetime
// apart from the item, the height and the reports are HostSite's, as for the widget. As
// the surface's observer it tells the item what changed, for it to redraw and to follow
// the state and the texts.
#pragma once

#include <string>
#include <string_view>

#include "components/qt/host_site.h"
#include "tarvik/qml/tarvik_control.h"
#include "tarvik/qt/qt_runtime.h"

namespace tarvik::qml {

class TarvikControl::Site : public qt::HostSite<TarvikControl>, public SurfaceObserver {
 public:
  Site(TarvikControl& item, qt::QtRuntime& runtime)
      : HostSite(item, runtime.Loop(), runtime.Texts()) {}

  void TextChanged(std::string_view element, const std::string& text) override {
    if (host_) host_->Follow(element, &text);
  }
  void FillChanged(std::string_view element, Color) override {
    if (host_) host_->Follow(element, nullptr);
  }
  void EnabledChanged(std::string_view element, bool) override {
    if (host_) host_->Follow(element, nullptr);
  }
  void CheckChanged(std::string_view element, bool) override {
    if (host_) host_->Follow(element, nullptr);
  }
  // An event keeps the site for its length; the last event of a released site deletes it.
  void EventStarted(std::string_view /*element*/) override { Enter(); }
  void EventEnded(std::string_view /*element*/) override { Leave(); }

 private:
  ~Site() override = default;
  void Reported(double number, const std::string& source,
                const std::string& description) override {
    if (host_) host_->Reported(number, source, description);
  }
};

}  // namespace tarvik::qml
