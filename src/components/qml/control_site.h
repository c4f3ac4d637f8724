// The site on which an item's control runs, and the observer of its surface. It is a heap
// object of its own because the control may outlive the item: an item destroyed inside a
// yield of one of the control's handlers leaves that handler to finish on this site, and
// the site goes when the last call or event of the control has ended. As the surface's
// observer it tells the item what changed, for it to redraw and to follow the state and
// the texts; as a listener of the module's report tap (the widget's), of the reports its
// control makes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "components/qt/report_tap.h"
#include "tarvik/qml/tarvik_control.h"
#include "tarvik/qt/qt_runtime.h"

namespace tarvik::qml {

class TarvikControl::Site : public ControlSite,
                            public SurfaceObserver,
                            private qt::ReportTap::Listener {
 public:
  Site(TarvikControl& item, qt::QtRuntime& runtime) : item_(&item), runtime_(runtime) {}
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  EventLoop& Loop() override { return runtime_.Loop(); }
  const LanguageTexts& GetLanguageTexts() override { return runtime_.Texts(); }
  // The item's height as it is now; once the item is gone, its last height.
  float Height() override {
    if (item_) heightTwips_ = static_cast<float>(item_->height() * kTwipsPerPixel);
    return heightTwips_;
  }

  // The reports made while the control with `strandTag` runs reach the item, until the
  // site goes.
  void ListenForReports(std::shared_ptr<qt::ReportTap> tap, const void* strandTag) {
    tap_ = std::move(tap);
    tap_->Listen(strandTag, *this);
  }
  // The item is being destroyed: nothing reaches it any more.
  void Detach() { item_ = nullptr; }
  // The item is gone: the site goes now, or when the running calls and events end.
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

  void TextChanged(std::string_view element, const std::string& text) override {
    if (item_) item_->Follow(element, &text);
  }
  void FillChanged(std::string_view element, Color) override {
    if (item_) item_->Follow(element, nullptr);
  }
  void EnabledChanged(std::string_view element, bool) override {
    if (item_) item_->Follow(element, nullptr);
  }
  void CheckChanged(std::string_view element, bool) override {
    if (item_) item_->Follow(element, nullptr);
  }
  // An event keeps the site for its length.
  void EventStarted(std::string_view element) override;
  void EventEnded(std::string_view element) override;

 private:
  ~Site() override {
    if (tap_) tap_->Forget(*this);
  }
  void Reported(double number, const std::string& source,
                const std::string& description) override {
    if (item_) item_->Reported(number, source, description);
  }
  void Enter() noexcept { ++depth_; }
  void Leave() noexcept;

  TarvikControl* item_;
  qt::QtRuntime& runtime_;
  std::shared_ptr<qt::ReportTap> tap_;
  float heightTwips_ = 0.0f;
  int depth_ = 0;          // calls and events of the control now on the stack
  bool released_ = false;  // the item is gone; delete when depth_ is 0
};

}  // namespace tarvik::qml
