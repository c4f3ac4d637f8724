// What the widget's and the QML item's properties take for Init's arguments: the unit
// number and the machine index are 16-bit on the control, so a property set outside that
// range is refused (with a warning) rather than cut to another unit's number.
#pragma once

#include <QtGlobal>
#include <cstdint>
#include <limits>

namespace tarvik::qt {

// Whether `value` may become the property `what` of the `host`'s class; warns when not.
inline bool TakesSixteenBits(const char* host, const char* what, int value, int kept) {
  if (value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max())
    return true;
  qWarning("%s: the %s %d does not fit 16 bits; it stays %d", host, what, value, kept);
  return false;
}

}  // namespace tarvik::qt
