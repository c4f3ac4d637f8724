// The site on which a widget's control runs, and the observer of its surface; the
// lifetime apart from the widget, the height and the reports are HostSite's.
// As the surface's observer it is a fan-out: the host's observer hears of a change
// first (when it makes the set fail, the widget must not show the change either), then
// the widget redraws. When an event has ended, the widget tells its host what changed;
// the reports that the control hands over reach the widget through the site too.
#pragma once

#include <string>
#include <string_view>

#include "components/qt/host_site.h"
#include "tarvik/qt/tarvik_widget.h"
#include "tarvik/surface_fan_out.h"

namespace tarvik::qt {

class TarvikWidget::Site : public HostSite<TarvikWidget>, public SurfaceFanOut {
 public:
  Site(TarvikWidget& widget, EventLoop& loop, const LanguageTexts& texts)
      : HostSite(widget, loop, texts), SurfaceFanOut(nullptr, &shown_) {}

  void SetHostObserver(SurfaceObserver* observer) { SetFirst(observer); }

  // An event keeps the site for its length.
  void EventStarted(std::string_view element) override;
  void EventEnded(std::string_view element) override;

 private:
  // The widget's side of the fan-out: it redraws what changed while there is a widget.
  class Shown : public SurfaceObserver {
   public:
    explicit Shown(TarvikWidget*& widget) : widget_(widget) {}
    void TextChanged(std::string_view element, const std::string&) override {
      if (widget_) widget_->ElementChanged(element);
    }
    void FillChanged(std::string_view element, Color) override {
      if (widget_) widget_->ElementChanged(element);
    }
    void EnabledChanged(std::string_view element, bool enabled) override {
      if (widget_) widget_->EnabledChanged(element, enabled);
    }
    void CheckChanged(std::string_view element, bool checked) override {
      if (widget_) widget_->CheckChanged(element, checked);
    }

   private:
    TarvikWidget*& widget_;
  };

  ~Site() override = default;
  void Reported(double number, const std::string& source,
                const std::string& description) override {
    if (host_) host_->Reported(number, source, description);
  }

  Shown shown_{host_};
};

}  // namespace tarvik::qt
