// Element models of a control surface. A property set tells the surface's observer
// first: an observer that throws makes the set fail, and the element keeps its value.
#include "tarvik/surface.h"

namespace tarvik {

void Label::setText(const std::string& text) {
  if (auto* o = observer()) o->textChanged(name(), text);
  text_ = text;
}

void Label::applyKey(const LanguageTexts& texts) {
  if (!def().textKey.empty()) text_ = texts.lookup(def().textKey);
}

void PushButton::setEnabled(bool on) {
  if (on != enabled_)
    if (auto* o = observer()) o->enabledChanged(name(), on);
  enabled_ = on;
}

bool PushButton::click() {
  if (!enabled_) return false;
  // A copy, since the handler may free the control and so this button.
  const std::function<void()> handler = click_;
  if (handler) handler();
  return true;
}

void CheckBox::click() {
  if (auto* o = observer()) o->checkChanged(name(), !checked_);
  checked_ = !checked_;
}

void Shape::setFillColor(Color c) {
  if (auto* o = observer()) o->fillChanged(name(), c);
  fill_ = c;
}

}  // namespace tarvik
