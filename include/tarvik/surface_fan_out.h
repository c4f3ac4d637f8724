// One surface observer that hands every change to two others: a host that both shows a
// control and follows it (a trace, a record of its own) sets this on the surface.
// Header-only; the loop thread, as every surface observer.
#pragma once

#include <string>
#include <string_view>

#include "tarvik/surface.h"

namespace tarvik {

// The first observer hears of each change first: when it makes the set fail (throws),
// the second never hears of a change that the element does not take either. Events
// nest, so the first hears each start first and each end last. Either may be null.
// Neither is owned; each must outlive its use here.
class SurfaceFanOut : public SurfaceObserver {
 public:
  explicit SurfaceFanOut(SurfaceObserver* first = nullptr,
                         SurfaceObserver* second = nullptr) noexcept
      : first_(first), second_(second) {}

  void setFirst(SurfaceObserver* observer) noexcept { first_ = observer; }
  void setSecond(SurfaceObserver* observer) noexcept { second_ = observer; }

  void textChanged(std::string_view element, const std::string& text) override {
    if (first_) first_->textChanged(element, text);
    if (second_) second_->textChanged(element, text);
  }
  void fillChanged(std::string_view element, Color color) override {
    if (first_) first_->fillChanged(element, color);
    if (second_) second_->fillChanged(element, color);
  }
  void enabledChanged(std::string_view element, bool enabled) override {
    if (first_) first_->enabledChanged(element, enabled);
    if (second_) second_->enabledChanged(element, enabled);
  }
  void checkChanged(std::string_view element, bool checked) override {
    if (first_) first_->checkChanged(element, checked);
    if (second_) second_->checkChanged(element, checked);
  }
  void eventStarted(std::string_view element) override {
    if (first_) first_->eventStarted(element);
    if (second_) second_->eventStarted(element);
  }
  void eventEnded(std::string_view element) override {
    if (second_) second_->eventEnded(element);
    if (first_) first_->eventEnded(element);
  }

 private:
  SurfaceObserver* first_;
  SurfaceObserver* second_;
};

}  // namespace tarvik
