// What the host screen gives a control it embeds: the loop that drives it, the
// language texts, and the control's height. The host owns the site; it outlives every
// control on it, and the control calls it on the loop's thread only.
#pragma once

#include "tarvik/event_loop.h"
#include "tarvik/export.h"
#include "tarvik/language_texts.h"

namespace tarvik {

class TARVIK_EXPORT ControlSite {
 public:
  virtual ~ControlSite() = default;
  virtual EventLoop& Loop() = 0;
  virtual const LanguageTexts& GetLanguageTexts() = 0;
  // The control's height in twips, single precision; may throw RuntimeError.
  virtual float Height() = 0;
};

// A site for hosts that keep the height themselves (the panel, tests).
class TARVIK_EXPORT BasicSite : public ControlSite {
 public:
  BasicSite(EventLoop& loop, const LanguageTexts& texts) : loop_(loop), texts_(texts) {}
  EventLoop& Loop() override { return loop_; }
  const LanguageTexts& GetLanguageTexts() override { return texts_; }
  float Height() override { return height_; }
  void SetHeight(float twips) { height_ = twips; }

 private:
  EventLoop& loop_;
  const LanguageTexts& texts_;
  float height_ = 1140.0f;
};

}  // namespace tarvik
