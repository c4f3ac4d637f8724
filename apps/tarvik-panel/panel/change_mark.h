// Marks a control as changed whenever its surface tells of a change, after handing the
// change on, so that a view draws only the controls that changed instead of looking at
// every control's surface on each refresh.
#pragma once

#include <string>
#include <string_view>

#include "tarvik/surface_elements.h"

namespace tarvik::panel {

class ChangeMark : public SurfaceObserver {
 public:
  explicit ChangeMark(SurfaceObserver& next) noexcept : next_(next) {}

  // Whether anything changed since the last Take, which clears it. A new control counts
  // as changed, so that it is drawn once.
  bool Take() noexcept {
    const bool was = changed_;
    changed_ = false;
    return was;
  }

  // The next observer first: a change it refuses (by throwing) is no change.
  void TextChanged(std::string_view element, const std::string& text) override {
    next_.TextChanged(element, text);
    changed_ = true;
  }
  void FillChanged(std::string_view element, Color color) override {
    next_.FillChanged(element, color);
    changed_ = true;
  }
  void EnabledChanged(std::string_view element, bool enabled) override {
    next_.EnabledChanged(element, enabled);
    changed_ = true;
  }
  void CheckChanged(std::string_view element, bool checked) override {
    next_.CheckChanged(element, checked);
    changed_ = true;
  }
  void EventStarted(std::string_view element) override { next_.EventStarted(element); }
  void EventEnded(std::string_view element) override { next_.EventEnded(element); }

 private:
  SurfaceObserver& next_;
  bool changed_ = true;
};

}  // namespace tarvik::panel
