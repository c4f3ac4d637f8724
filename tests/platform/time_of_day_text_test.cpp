#include "platform/time_of_day_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/twelve_hour_clock.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;

TEST(TimeOfDayText, TheCLocaleShowsTheTwentyFourHourClock) {
  struct Row {
    Millis timeOfDay;
    const char* expected;
  };
  const Row rows[] = {
      {0ms, "00:00:00"},
      {14h + 3min + 25s + 999ms, "14:03:25"},
      {23h + 59min + 59s, "23:59:59"},
      {24h + 1s, "00:00:01"},
      {-1ms, "23:59:59"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(TimeOfDayText(r.timeOfDay, std::locale::classic()), r.expected) << r.expected;
}

TEST(TimeOfDayText, FollowsTheTimeFormatOfTheLocale) {
  const std::locale twelve = TwelveHourLocale();
  EXPECT_EQ(TimeOfDayText(14h + 3min + 25s, twelve), "02:03:25 PM");
  EXPECT_EQ(TimeOfDayText(5min, twelve), "12:05:00 AM");
  EXPECT_EQ(TimeOfDayText(12h, twelve), "12:00:00 PM");
}

TEST(TimeOfDayText, AnInstalledTwelveHourLocale) {
  std::locale us;
  try {
    us = std::locale("en_US.UTF-8");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "the locale en_US.UTF-8 is not installed here (locale -a)";
  }
  EXPECT_EQ(TimeOfDayText(14h + 3min + 25s, us), "02:03:25 PM");
}

}  // namespace
}  // namespace tarvik
