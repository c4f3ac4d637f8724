// One surface observer that hands every change to two others: a host that both shows a
// control and follows it (a trace, a record of its own) sets this on the surface.
// Header-only; the loop thread, as every surface observer.
#pragma once

#include <string>
#include <string_view>

#include "tarvik/surface_elements.h"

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

  void SetFirst(SurfaceObserver* observer) noexcept { first_ = observer; }
  void SetSecond(SurfaceObserver* observer) noexcept { second_ = observer; }

  void TextChanged(std::string_view element, const std::string& text) override {
    if (first_) first_->TextChanged(element, text);
    if (second_) second_->TextChanged(element, text);
  }
  void FillChanged(std::string_view element, Color color) override {
    if (first_) first_->FillChanged(element, color);
    if (second_) second_->FillChanged(element, color);
  }
  void EnabledChanged(std::string_view element, bool enabled) override {
    if (first_) first_->EnabledChanged(element, enabled);
    if (second_) second_->EnabledChanged(element, enabled);
  }
  void CheckChanged(std::string_view element, bool checked) override {
    if (first_) first_->CheckChanged(element, checked);
    if (second_) second_->CheckChanged(element, checked);
  }
  void EventStarted(std::string_view element) override {
    if (first_) first_->EventStarted(element);
    if (second_) second_->EventStarted(element);
  }
  void EventEnded(std::string_view element) override {
    if (second_) second_->EventEnded(element);
    if (first_) first_->EventEnded(element);
  }

 private:
  SurfaceObserver* first_;
  SurfaceObserver* second_;
};

}  // namespace tarvik
