// The models of the element kinds a control's surface is made of (label, push button,
// check box, shape, language selector; timers are in event_loop.h), the row of a layout
// table that each is made from, and the observer that hears of every change made to
// them. Everything here belongs to the loop's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "tarvik/event_loop.h"
#include "tarvik/export.h"
#include "tarvik/language_texts.h"

namespace tarvik {

// Colours in the platform's format 0x00BBGGRR; 0x80000000 + n is system colour n.
using Color = uint32_t;
inline constexpr Color kSurfaceBackColor = 0x00C0C0C0;
inline constexpr int32_t kSurfaceWidth = 11235;  // twips
inline constexpr int32_t kSurfaceHeight = 1140;  // twips
inline constexpr int32_t kTwipsPerPixel = 15;    // at 96 dots per inch

enum class ElementKind { CheckBox, PushButton, Timer, Label, LanguageSelector, Shape };

struct FontSpec {
  std::string_view face;
  int weight;
  double points;
  int charset;
  bool italic, underline, strikethrough;
};

// One row of the layout table. Timers and the language selector have a position only.
struct ElementDef {
  std::string_view name;
  ElementKind kind;
  int32_t left, top, width, height;  // twips; width and height 0 when the kind has none
  bool hasSize;
  std::string_view caption;  // buttons and check box
  int tabIndex;              // buttons and check box, -1 otherwise
  bool enabledAtStart;
  std::string_view textKey;  // labels
  double fontPoints;         // labels
  int16_t labelSetting;      // labels: the 16-bit setting (2 for the lines, 0 for the heading)
  std::string_view handler;  // event handled, empty for none
};

// The font of the language-indexed labels, at the given size.
TARVIK_EXPORT FontSpec LabelFont(double points);
// The colours that every language-indexed label keeps, in their stored order.
TARVIK_EXPORT std::span<const Color> LabelColors();
inline constexpr int kShapeCircle = 3;  // shape kind: 0 rectangle, 1 square, 2 oval, 3 circle
inline constexpr int kFillSolid = 0;    // fill style: 0 solid, 1 transparent

// Hears of every change that the control makes to its surface. A handler may throw
// RuntimeError to make that property set fail (the element then keeps its value).
class TARVIK_EXPORT SurfaceObserver {
 public:
  virtual ~SurfaceObserver() = default;
  virtual void TextChanged(std::string_view /*element*/, const std::string& /*text*/) {}
  virtual void FillChanged(std::string_view /*element*/, Color /*color*/) {}
  virtual void EnabledChanged(std::string_view /*element*/, bool /*enabled*/) {}
  virtual void CheckChanged(std::string_view /*element*/, bool /*checked*/) {}
  // Around every event that the surface hands to the control (a timer's tick, a click),
  // so that a trace can tell which control a call of the store or the device came from.
  // Events nest when a handler yields. The control may be gone at EventEnded.
  virtual void EventStarted(std::string_view /*element*/) {}
  virtual void EventEnded(std::string_view /*element*/) {}
};

// What every element has: its design-time settings. Valid as long as its control.
class TARVIK_EXPORT Element {
 public:
  Element(const ElementDef& def, SurfaceObserver*& observer) : def_(def), observer_(observer) {}
  // The element's row of SurfaceLayout(): kind, geometry in twips, caption, tab index.
  const ElementDef& Def() const noexcept { return def_; }
  std::string_view Name() const noexcept { return def_.name; }
  // Whether the element shows at run time: the language selector does not (nor do the
  // timers, which are no Element).
  bool Visible() const noexcept { return def_.kind != ElementKind::LanguageSelector; }

 protected:
  SurfaceObserver* Observer() const noexcept { return observer_; }

 private:
  const ElementDef& def_;
  SurfaceObserver*& observer_;  // the surface's, so setting it reaches every element
};

// A language-indexed label: shows the text of its key, or the text the code sets.
class TARVIK_EXPORT Label : public Element {
 public:
  using Element::Element;
  // The text shown now (UTF-8); empty until the control sets one, but for a keyed caption.
  const std::string& Text() const noexcept { return text_; }
  // The font it is drawn in: LabelFont at the label's size. Its colours: LabelColors().
  FontSpec Font() const { return LabelFont(Def().fontPoints); }

  // The control's: tells the observer (which may refuse by throwing), then shows `text`.
  TARVIK_NO_EXPORT void SetText(const std::string& text);
  // The control's: shows the text of the label's key in the current language (labels
  // with a key only); the observer is not told. Not exported: only the control calls it.
  TARVIK_NO_EXPORT void ApplyKey(const LanguageTexts& texts);

 private:
  std::string text_;
};

class TARVIK_EXPORT PushButton : public Element {
 public:
  PushButton(const ElementDef& def, SurfaceObserver*& observer)
      : Element(def, observer), enabled_(def.enabledAtStart) {}
  // Whether a click reaches the button's handler now.
  bool Enabled() const noexcept { return enabled_; }

  // The control's: switches the button, the observer told of a change first.
  TARVIK_NO_EXPORT void SetEnabled(bool on);
  // The control's: its Click handler; empty for an inert button.
  void OnClick(std::function<void()> handler) { click_ = std::move(handler); }
  // The operator presses the button: a disabled one ignores it. Returns whether the
  // click was taken. Hosts click through Tarvik::Click.
  TARVIK_NO_EXPORT bool Click();

 private:
  bool enabled_;
  std::function<void()> click_;
};

class TARVIK_EXPORT CheckBox : public Element {
 public:
  using Element::Element;
  // The box's mark. The box has no enabled flag of its own: it keeps its design-time
  // setting, Def().enabledAtStart.
  bool Checked() const noexcept { return checked_; }

  // The operator clicks: only the box's own mark toggles. Hosts click through
  // Tarvik::Click.
  TARVIK_NO_EXPORT void Click();

 private:
  bool checked_ = false;
};

// The link lamp.
class TARVIK_EXPORT Shape : public Element {
 public:
  using Element::Element;
  // No colour is stored, so the platform's default fill colour shows: black.
  Color FillColor() const noexcept { return fill_; }
  int ShapeKind() const noexcept { return kShapeCircle; }
  int FillStyle() const noexcept { return kFillSolid; }

  // The control's: tells the observer (which may refuse by throwing), then fills with `c`.
  TARVIK_NO_EXPORT void SetFillColor(Color c);

 private:
  Color fill_ = 0x00000000;
};

// The language selector: the control's way to look up texts by key. Not shown.
class TARVIK_EXPORT LanguageSelector : public Element {
 public:
  LanguageSelector(const ElementDef& def, SurfaceObserver*& observer, const LanguageTexts& texts)
      : Element(def, observer), texts_(texts) {}
  // The text of `key` in the current language.
  std::string TextLookup(const std::string& key) const { return texts_.Lookup(key); }

 private:
  const LanguageTexts& texts_;
};

}  // namespace tarvik
