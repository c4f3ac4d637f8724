// Element models of a control surface. A property set tells the surface's observer
// first: an observer that throws makes the set fail, and the element keeps its value.
#include "tarvik/surface_elements.h"

#include <array>

namespace tarvik {
namespace {

// Window background, window text (held twice), button shadow, highlight text, after the
// surface's own back colour.
constexpr std::array<Color, 6> kLabelColors{kSurfaceBackColor, 0x80000005, 0x80000008,
                                            0x80000008,        0x80000010, 0x8000000E};

}  // namespace

FontSpec LabelFont(double points) {
  return FontSpec{"Lucida Sans Unicode", 700, points, 0, false, false, false};
}

std::span<const Color> LabelColors() { return kLabelColors; }

void Label::SetText(const std::string& text) {
  if (auto* o = Observer()) o->TextChanged(Name(), text);
  text_ = text;
}

void Label::ApplyKey(const LanguageTexts& texts) {
  if (!Def().textKey.empty()) text_ = texts.Lookup(Def().textKey);
}

void PushButton::SetEnabled(bool on) {
  if (on != enabled_)
    if (auto* o = Observer()) o->EnabledChanged(Name(), on);
  enabled_ = on;
}

bool PushButton::Click() {
  if (!enabled_) return false;
  // A copy, since the handler may free the control and so this button.
  const std::function<void()> handler = click_;
  if (handler) handler();
  return true;
}

void CheckBox::Click() {
  if (auto* o = Observer()) o->CheckChanged(Name(), !checked_);
  checked_ = !checked_;
}

void Shape::SetFillColor(Color c) {
  if (auto* o = Observer()) o->FillChanged(Name(), c);
  fill_ = c;
}

}  // namespace tarvik
