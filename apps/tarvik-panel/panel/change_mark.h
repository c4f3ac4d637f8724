// Marks a control as changed whenever its surface tells of a change that a view shows,
// after handing the change on, so that a view draws only the controls that changed
// instead of looking at every control's surface on each refresh. A mark joined to a
// ChangeList also puts its control on the list when it is set, so that the view hears of
// the change instead of looking for it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvik/surface.h"
#include "tarvik/surface_elements.h"

namespace tarvik::panel {

// The controls (by their place on the panel) whose marks were set since the view last
// took the list, each once, in the order they changed.
class ChangeList {
 public:
  // `onFirst` hears when the list gets its first control since it was last taken: the
  // view has something to draw again. It runs inside the control's change and must not
  // throw; one that does is taken as not heard, and the list waits for its next take.
  void OnFirst(std::function<void()> onFirst) { onFirst_ = std::move(onFirst); }
  // Hands the places over into `out` (whose old content goes) and empties the list.
  void TakeInto(std::vector<std::size_t>& out) {
    out.clear();
    out.swap(marked_);
    // The room stays with the list, so that a mark set later never allocates.
    marked_.reserve(out.capacity());
  }
  bool empty() const noexcept { return marked_.empty(); }

 private:
  friend class ChangeMark;
  // Every mark joined holds a place in the room, so that Add never allocates.
  void Join() {
    if (++joined_ > marked_.capacity()) marked_.reserve(std::max(joined_, 2 * marked_.capacity()));
  }
  void Add(std::size_t place) noexcept {
    marked_.push_back(place);
    if (marked_.size() == 1 && onFirst_) {
      try {
        onFirst_();
      } catch (...) {
      }
    }
  }

  std::vector<std::size_t> marked_;
  std::size_t joined_ = 0;
  std::function<void()> onFirst_;
};

class ChangeMark : public SurfaceObserver {
 public:
  // `next` hears of every change first; null for no one (a panel without a trace, whose
  // ticks then call no observer that would do nothing).
  explicit ChangeMark(SurfaceObserver* next) noexcept : next_(next) {}

  // Whether anything changed since the last Take, which clears it. A new control counts
  // as changed, so that it is drawn once.
  bool Take() noexcept {
    const bool was = changed_;
    changed_ = false;
    return was;
  }

  // Puts the control, at `place` on the panel, on `list` whenever the mark is set from
  // clear (now, if it is set). The list may go first: the mark then tells no one.
  void Join(const std::shared_ptr<ChangeList>& list, std::size_t place) {
    list->Join();
    list_ = list;
    place_ = place;
    if (changed_) list->Add(place_);
  }

  // The next observer first: a change it refuses (by throwing) is no change.
  void TextChanged(std::string_view element, const std::string& text) override {
    if (next_) next_->TextChanged(element, text);
    Set();
  }
  void FillChanged(std::string_view element, Color color) override {
    if (next_) next_->FillChanged(element, color);
    Set();
  }
  // A timer's switch (every tick switches its timer off and on) shows on no surface.
  void EnabledChanged(std::string_view element, bool enabled) override {
    if (next_) next_->EnabledChanged(element, enabled);
    if (!IsTimer(element)) Set();
  }
  void CheckChanged(std::string_view element, bool checked) override {
    if (next_) next_->CheckChanged(element, checked);
    Set();
  }
  void EventStarted(std::string_view element) override {
    if (next_) next_->EventStarted(element);
  }
  void EventEnded(std::string_view element) override {
    if (next_) next_->EventEnded(element);
  }

 private:
  // Asked twice at every tick: the timers' names are gathered once, so that the question
  // costs a few comparisons of lengths and places rather than a walk over the whole
  // layout. The surface tells of its elements by the layout's own names, so a timer's
  // is found where it lies; only a name from elsewhere of a timer's length has its
  // bytes compared.
  static bool IsTimer(std::string_view element) noexcept {
    struct Timers {
      std::string_view names[4];
      std::size_t count = 0;
    };
    static const Timers kTimers = [] {
      Timers t;
      for (const ElementDef& e : SurfaceLayout())
        if (e.kind == ElementKind::Timer && t.count < std::size(t.names))
          t.names[t.count++] = e.name;
      return t;
    }();
    for (std::size_t i = 0; i < kTimers.count; ++i) {
      const std::string_view name = kTimers.names[i];
      if (name.size() == element.size() &&
          (name.data() == element.data() || name == element))
        return true;
    }
    return false;
  }
  void Set() noexcept {
    if (changed_) return;
    changed_ = true;
    if (const std::shared_ptr<ChangeList> list = list_.lock()) list->Add(place_);
  }

  SurfaceObserver* next_;
  bool changed_ = true;
  std::weak_ptr<ChangeList> list_;
  std::size_t place_ = 0;
};

}  // namespace tarvik::panel
