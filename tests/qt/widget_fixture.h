// What the Qt tests share: a fresh module for the unit they configure, and helpers that
// read the rendered surface back.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <functional>
#include <string>
#include <vector>

#include "support/scratch_module.h"
#include "tarvik/tarvik.h"

namespace tarvik::qt {

// A fresh module (see support/scratch_module.h) with helpers for the unit the Qt tests
// configure: designation M1, unit 2.
class TestModule : public ScratchModule {
 public:
  // The simulated unit's latency passes on `loop`'s clock.
  explicit TestModule(EventLoop& loop) : ScratchModule(loop) {}

  // The value of the unit's process variable `suffix`.
  Variant Pv(const std::string& suffix) const;
  // The last line of the unit's log, without CR LF.
  std::string LastLogLine() const;
};

// The fill colours of the lamp by state, as the screen shows them.
inline const QColor kBlack(0, 0, 0);
inline const QColor kYellow(0xFF, 0xFF, 0x00);
inline const QColor kDarkRed(0xC0, 0x00, 0x00);
inline const QColor kGreen(0x00, 0x80, 0x00);
inline const QColor kSilver(0xC0, 0xC0, 0xC0);

// The pixel at the centre of `r`.
QColor CentrePixel(const QImage& image, const QRect& r);
// The leftmost and rightmost columns inside `band` with a pixel that is not `background`,
// or -1 when every pixel is.
int LeftmostInk(const QImage& image, const QRect& band, const QColor& background = kSilver);
int RightmostInk(const QImage& image, const QRect& band, const QColor& background = kSilver);

}  // namespace tarvik::qt
