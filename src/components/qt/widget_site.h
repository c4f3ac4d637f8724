// The site on which a widget's control runs, and the observer of its surface. It is a
// heap object of its own because the control may outlive the widget: a widget destroyed
// inside a yield of one of the control's handlers leaves that handler to finish on this
// site, and the site goes when the last call or event of the control has ended.
// As the surface's observer it is a fan-out: the host's observer hears of a change
// first (when it makes the set fail, the widget must not show the change either), then
// the widget redraws. When an event has ended, the widget tells its host what changed;
// the reports that the control hands over reach the widget through the site too.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "components/qt/report_tap.h"
#include "tarvik/qt/tarvik_widget.h"
#include "tarvik/surface_fan_out.h"

namespace tarvik::qt {

class TarvikWidget::Site : public ControlSite, public SurfaceFanOut, private ReportTap::Listener {
 public:
  Site(TarvikWidget& widget, EventLoop& loop, const LanguageTexts& texts)
      : SurfaceFanOut(nullptr, &shown_), widget_(&widget), loop_(loop), texts_(texts) {}
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  EventLoop& Loop() override { return loop_; }
  const LanguageTexts& GetLanguageTexts() override { return texts_; }
  // The widget's height as it is now; once the widget is gone, its last height.
  float Height() override {
    if (widget_) heightTwips_ = static_cast<float>(widget_->height() * kTwipsPerPixel);
    return heightTwips_;
  }
  void SetHostObserver(SurfaceObserver* observer) { SetFirst(observer); }
  // The reports made while the control with `strandTag` runs reach the widget, until the
  // site goes.
  void ListenForReports(std::shared_ptr<ReportTap> tap, const void* strandTag) {
    tap_ = std::move(tap);
    tap_->Listen(strandTag, *this);
  }

  // The widget is being destroyed: nothing reaches it any more.
  void Detach() { widget_ = nullptr; }
  // The widget is gone: the site goes now, or when the running calls and events end.
  void Release();

  // A call of the host into the control; the site stays for its length.
  class Call {
   public:
    explicit Call(Site& site) : site_(site) { site_.Enter(); }
    ~Call() { site_.Leave(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    Site& site_;
  };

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

  ~Site() override {
    if (tap_) tap_->Forget(*this);
  }
  void Reported(double number, const std::string& source,
                const std::string& description) override {
    if (widget_) widget_->Reported(number, source, description);
  }
  void Enter() noexcept { ++depth_; }
  void Leave() noexcept;

  TarvikWidget* widget_;
  Shown shown_{widget_};
  EventLoop& loop_;
  const LanguageTexts& texts_;
  std::shared_ptr<ReportTap> tap_;
  float heightTwips_ = 0.0f;
  int depth_ = 0;          // calls and events of the control now on the stack
  bool released_ = false;  // the widget is gone; delete when depth_ is 0
};

}  // namespace tarvik::qt
