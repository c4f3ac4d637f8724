#include "platform/time_of_day_text.h"

#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>

namespace tarvik {

std::string TimeOfDayText(Millis timeOfDay, const std::locale& format) {
  constexpr std::chrono::seconds::rep kDay = 24 * 60 * 60;
  std::chrono::seconds::rep s = std::chrono::floor<std::chrono::seconds>(timeOfDay).count() % kDay;
  if (s < 0) s += kDay;
  std::tm tm{};
  tm.tm_hour = static_cast<int>(s / 3600);
  tm.tm_min = static_cast<int>(s / 60 % 60);
  tm.tm_sec = static_cast<int>(s % 60);
  // A real date (1 January 1970, a Thursday) for a format that would look at one.
  tm.tm_mday = 1;
  tm.tm_year = 70;
  tm.tm_wday = 4;
  std::ostringstream out;
  out.imbue(format);
  out << std::put_time(&tm, "%X");
  return out.str();
}

}  // namespace tarvik
