// The status line shows the time of day in the system's time format (the module's
// locale); the log keeps its fixed 24-hour stamp whatever the format.
#include <gmock/gmock.h>

#include "support/control_fixture.h"
#include "support/twelve_hour_clock.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;

TEST_F(ControlTest, StatusLineFollowsTheTimeFormatAndTheLogKeepsItsStamp) {
  module.SetTimeFormat(TwelveHourLocale());
  loop.SetTimeOfDay(14h + 3min + 22s);
  Init();
  loop.RunUntil(4000ms);  // the probe at 3.2 s, shown by the tick at 4 s
  EXPECT_EQ(Status(), "02:03:25 PM verbindung testen");
  EXPECT_EQ(LogLines().back(), "14:03:25 Tarvik.LebensZeichen A #HotmeltTest\\Version True");

  SetPv("_hm_settemp", Int16Array(30, 100));
  SetPv("_hm_send", Variant::Boolean(true));
  loop.RunFor(1000ms);
  EXPECT_EQ(Ctl().State().KommMeldung, "02:03:27 PM Daten schreiben");

  scratch.Unit(2).InjectErrorNext(10060, "Connection timed out");
  SetPv("_hm_read", Variant::Boolean(true));
  loop.RunFor(1000ms);
  EXPECT_EQ(Ctl().State().FehlerMeldung, "02:03:28 PM lesen 10060 Connection timed out");
  EXPECT_EQ(LogLines().front(), "14:03:22");

  // Back to the C locale: the read, served again once the link is back, shows the
  // 24-hour clock.
  module.SetTimeFormat(std::locale::classic());
  loop.RunUntil(12000ms);
  EXPECT_EQ(Ctl().State().KommMeldung, "14:03:32 Daten lesen");
}

}  // namespace
}  // namespace tarvik
