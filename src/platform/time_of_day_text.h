// The time of day as the status line shows it: in the system's time format, unlike the
// log's fixed stamp (TimeText).
#pragma once

#include <locale>
#include <string>

#include "tarvik/event_loop.h"

namespace tarvik {

// `TimeOfDay` (wrapped into one day, whole seconds) as std::put_time's %X gives it under
// `format`: "14:03:25" in the C locale, "02:03:25 PM" in a 12-hour locale.
std::string TimeOfDayText(Millis timeOfDay, const std::locale& format);

// The same text appended to `out`, which keeps its capacity for the next call. A failure
// of the locale's facet leaves `out` as it was.
void AppendTimeOfDayText(std::string& out, Millis timeOfDay, const std::locale& format);
// The same for a caller that knows already whether `format` has the 24-hour clock
// (HasTwentyFourHourClock), as the module does for its time format.
void AppendTimeOfDayText(std::string& out, Millis timeOfDay, const std::locale& format,
                         bool twentyFourHour);

// Whether %X under `format` is the 24-hour clock "hh:mm:ss" of the C locale: true for a
// named locale (or a combination of named locales) whose time format is that clock;
// false for one with a facet of its own, whose name is "*".
bool HasTwentyFourHourClock(const std::locale& format);

}  // namespace tarvik
