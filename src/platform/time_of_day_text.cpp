#include "platform/time_of_day_text.h"

#include <langinfo.h>
#include <locale.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string_view>

namespace tarvik {
namespace {

// The locale's LC_TIME part: the whole name of a plain locale, the LC_TIME entry of a
// combination ("LC_CTYPE=…;LC_TIME=en_US.UTF-8;…"), empty for an unnamed one.
std::string TimeCategoryName(const std::string& name) {
  if (name == "*") return {};
  constexpr std::string_view kKey = "LC_TIME=";
  const std::size_t at = name.find(kKey);
  if (at == std::string::npos) return name.find('=') == std::string::npos ? name : std::string();
  const std::size_t from = at + kKey.size();
  return name.substr(from, name.find(';', from) - from);
}

std::string ThroughFacet(Millis timeOfDay, const std::locale& format) {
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

}  // namespace

bool HasTwentyFourHourClock(const std::locale& format) {
  const std::string name = TimeCategoryName(format.name());
  if (name.empty()) return false;
  if (name == "C" || name == "POSIX") return true;
  // A named locale's %X is the C library's for that locale, whose time format says it.
  locale_t time = newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr));
  if (time == static_cast<locale_t>(nullptr)) return false;
  const char* pattern = nl_langinfo_l(T_FMT, time);
  const bool plain = pattern != nullptr &&
                     (std::strcmp(pattern, "%H:%M:%S") == 0 || std::strcmp(pattern, "%T") == 0);
  freelocale(time);
  return plain;
}

void AppendTimeOfDayText(std::string& out, Millis timeOfDay, const std::locale& format) {
  AppendTimeOfDayText(out, timeOfDay, format, HasTwentyFourHourClock(format));
}

void AppendTimeOfDayText(std::string& out, Millis timeOfDay, const std::locale& format,
                         bool twentyFourHour) {
  if (twentyFourHour) {
    out += TimeText(timeOfDay);  // the log's stamp: the same digits
  } else {
    out += ThroughFacet(timeOfDay, format);
  }
}

std::string TimeOfDayText(Millis timeOfDay, const std::locale& format) {
  std::string text;
  AppendTimeOfDayText(text, timeOfDay, format);
  return text;
}

}  // namespace tarvik
