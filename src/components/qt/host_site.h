// What the site of a widget's control and that of a QML item's control share: the loop and
// texts the control runs on, the host's height, the reports of the control, and the
// site's own lifetime. The site is a heap object apart from its host (the widget or the
// item) because the control may outlive the host: a host destroyed inside a yield of one
// of the control's handlers leaves that handler to finish on the site, and the site goes
// when the last call or event of the control has ended. `Host` has height() in pixels.
#pragma once

#include <memory>
#include <utility>

#include "components/qt/report_tap.h"
#include "tarvik/control_site.h"
#include "tarvik/surface_elements.h"

namespace tarvik::qt {

template <class Host>
class HostSite : public ControlSite, protected ReportTap::Listener {
 public:
  HostSite(Host& host, EventLoop& loop, const LanguageTexts& texts)
      : host_(&host), loop_(loop), texts_(texts) {}
  HostSite(const HostSite&) = delete;
  HostSite& operator=(const HostSite&) = delete;

  EventLoop& Loop() override { return loop_; }
  const LanguageTexts& GetLanguageTexts() override { return texts_; }
  // The host's height as it is now; once the host is gone, its last height.
  float Height() override {
    if (host_) heightTwips_ = static_cast<float>(host_->height() * kTwipsPerPixel);
    return heightTwips_;
  }
  // The reports made while the control with `strandTag` runs reach Reported, until the
  // site goes.
  void ListenForReports(std::shared_ptr<ReportTap> tap, const void* strandTag) {
    tap_ = std::move(tap);
    tap_->Listen(strandTag, *this);
  }

  // The host is being destroyed: nothing reaches it any more.
  void Detach() noexcept { host_ = nullptr; }
  // The host is gone: the site goes now, or when the running calls and events end.
  void Release() noexcept {
    released_ = true;
    if (depth_ == 0) delete this;
  }

  // A call of the host into the control; the site stays for its length.
  class Call {
   public:
    explicit Call(HostSite& site) : site_(site) { site_.Enter(); }
    ~Call() { site_.Leave(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    HostSite& site_;
  };

 protected:
  ~HostSite() override {
    if (tap_) tap_->Forget(*this);
  }
  // A call or an event of the control begins or ends; the last end of a released site
  // deletes it.
  void Enter() noexcept { ++depth_; }
  void Leave() noexcept {
    if (--depth_ == 0 && released_) delete this;
  }

  Host* host_;  // null once the host is being destroyed

 private:
  EventLoop& loop_;
  const LanguageTexts& texts_;
  std::shared_ptr<ReportTap> tap_;
  float heightTwips_ = 0.0f;
  int depth_ = 0;          // calls and events of the control now on the stack
  bool released_ = false;  // the host is gone; delete when depth_ is 0
};

}  // namespace tarvik::qt
