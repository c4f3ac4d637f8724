// A time format with the 12-hour clock that needs no installed locale: the C locale,
// except that %X gives "hh:mm:ss AM" / "hh:mm:ss PM".
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <locale>

namespace tarvik {

class TwelveHourClock : public std::time_put<char> {
 protected:
  iter_type do_put(iter_type out, std::ios_base& str, char_type fill, const std::tm* t, char format,
                   char modifier) const override {
    if (format != 'X') return std::time_put<char>::do_put(out, str, fill, t, format, modifier);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %s", (t->tm_hour + 11) % 12 + 1, t->tm_min,
                  t->tm_sec, t->tm_hour < 12 ? "AM" : "PM");
    return std::copy(text, text + std::strlen(text), out);
  }
};

inline std::locale TwelveHourLocale() {
  return std::locale(std::locale::classic(), new TwelveHourClock);
}

}  // namespace tarvik
