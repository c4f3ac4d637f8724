// The site on which a widget's control runs, and the observer of its surface. It is a
// heap object of its own because the control may outlive the widget: a widget destroyed
// inside a yield of one of the control's handlers leaves that handler to finish on this
// site, and the site goes when the last call or event of the control has ended.
#pragma once

#include <string>
#include <string_view>

#include "tarvik/qt/tarvik_widget.h"

namespace tarvik::qt {

class TarvikWidget::Site : public ControlSite, public SurfaceObserver {
 public:
  Site(TarvikWidget& widget, EventLoop& loop, const LanguageTexts& texts)
      : widget_(&widget), loop_(loop), texts_(texts) {}
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  EventLoop& loop() override { return loop_; }
  const LanguageTexts& languageTexts() override { return texts_; }
  // The widget's height as it is now; once the widget is gone, its last height.
  float height() override {
    if (widget_) heightTwips_ = static_cast<float>(widget_->height() * kTwipsPerPixel);
    return heightTwips_;
  }
  void setHostObserver(SurfaceObserver* observer) { host_ = observer; }

  // The widget is being destroyed: nothing reaches it any more.
  void detach() { widget_ = nullptr; }
  // The widget is gone: the site goes now, or when the running calls and events end.
  void release();

  // A call of the host into the control; the site stays for its length.
  class Call {
   public:
    explicit Call(Site& site) : site_(site) { site_.enter(); }
    ~Call() { site_.leave(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    Site& site_;
  };

  void textChanged(std::string_view element, const std::string& text) override;
  void fillChanged(std::string_view element, Color color) override;
  void enabledChanged(std::string_view element, bool enabled) override;
  void checkChanged(std::string_view element, bool checked) override;
  void eventStarted(std::string_view element) override;
  void eventEnded(std::string_view element) override;

 private:
  ~Site() override = default;
  void enter() noexcept { ++depth_; }
  void leave() noexcept;

  TarvikWidget* widget_;
  EventLoop& loop_;
  const LanguageTexts& texts_;
  SurfaceObserver* host_ = nullptr;
  float heightTwips_ = 0.0f;
  int depth_ = 0;          // calls and events of the control now on the stack
  bool released_ = false;  // the widget is gone; delete when depth_ is 0
};

}  // namespace tarvik::qt
