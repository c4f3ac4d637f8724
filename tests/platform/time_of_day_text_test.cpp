/*
 * Checks how a time of day in milliseconds becomes text in the format of a given locale, and how a
 * locale is recognised as having the twenty-four-hour clock. The C locale stands for that clock
 * and TwelveHourLocale for the other, so the main cases do not depend on what the machine has
 * installed. Cases with named system locales are passed over where those are missing.
 */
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
  // Milliseconds are cut off, not rounded, and times outside one day wrap around: 24 h + 1 s gives
  // 00:00:01, and -1 ms falls in the last second of the day before.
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
  // The twelve-hour clock has no hour 0: five past midnight is 12:05 AM, and noon is 12 PM.
  EXPECT_EQ(TimeOfDayText(5min, twelve), "12:05:00 AM");
  EXPECT_EQ(TimeOfDayText(12h, twelve), "12:00:00 PM");
}

// One format after another, as controls of different modules on one thread would ask:
// each text follows its own format.
TEST(TimeOfDayText, AlternatingFormatsEachKeepTheirClock) {
  const std::locale twelve = TwelveHourLocale();
  // The second round goes back from the twelve-hour to the C format, so a format kept from the
  // previous call would show up.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(TimeOfDayText(14h + 3min + 25s, std::locale::classic()), "14:03:25");
    EXPECT_EQ(TimeOfDayText(14h + 3min + 25s, twelve), "02:03:25 PM");
    std::string text = "at ";
    // Appending keeps what the text already holds and adds no separator, hence the two times run
    // together.
    AppendTimeOfDayText(text, 14h, twelve);
    AppendTimeOfDayText(text, 14h, std::locale::classic());
    EXPECT_EQ(text, "at 02:00:00 PM14:00:00");
  }
}

TEST(TimeOfDayText, WhichFormatsHaveTheTwentyFourHourClock) {
  EXPECT_TRUE(HasTwentyFourHourClock(std::locale::classic()));
  EXPECT_FALSE(HasTwentyFourHourClock(TwelveHourLocale()));
  struct Row {
    const char* name;
    bool twentyFourHour;
  };
  const Row installed[] = {{"C.UTF-8", true}, {"POSIX", true}, {"en_US.UTF-8", false}};
  for (const Row& r : installed) {
    std::locale named;
    try {
      // The constructor throws runtime_error for a name the system does not know.
      named = std::locale(r.name);
    } catch (const std::runtime_error&) {
      continue;  // not installed here (locale -a)
    }
    EXPECT_EQ(HasTwentyFourHourClock(named), r.twentyFourHour) << r.name;
    // Only the time category counts when categories come from different locales.
    const std::locale mixed(std::locale::classic(), named, std::locale::time);
    EXPECT_EQ(HasTwentyFourHourClock(mixed), r.twentyFourHour) << r.name << " for the time";
    // The reverse mix: everything from the named locale but the time, which comes from the C
    // locale and so decides for twenty-four hours.
    const std::locale other(named, std::locale::classic(), std::locale::time);
    EXPECT_TRUE(HasTwentyFourHourClock(other)) << r.name << " but for the time";
    EXPECT_EQ(TimeOfDayText(14h, mixed), TimeOfDayText(14h, named)) << r.name;
  }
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
