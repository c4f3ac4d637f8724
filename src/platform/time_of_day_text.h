// The time of day as the status line shows it: in the system's time format, unlike the
// log's fixed stamp (TimeText).
#pragma once

#include <locale>
#include <string>

#include "tarvik/event_loop.h"

namespace tarvik {

// `timeOfDay` (wrapped into one day, whole seconds) as std::put_time's %X gives it under
// `format`: "14:03:25" in the C locale, "02:03:25 PM" in a 12-hour locale.
std::string TimeOfDayText(Millis timeOfDay, const std::locale& format);

}  // namespace tarvik
