/*
 * Captures stderr around three reports and compares the whole text, so field order, line ends and
 * escaping are all fixed here.
 */
#include "tarvik/error_messenger.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

TEST(StderrErrorMessenger, WritesOneLinePerReport) {
  StderrErrorMessenger messenger;
  testing::internal::CaptureStderr();
  messenger.ErrMessage(53.0, "File not found", "XQB_Tarvik",
                       "###U:### ###B:false### ###F:0###Tarvik.InitLet", true);
  messenger.ErrMessage(10061.0, "Connection refused", "HotmeltSim", "x", false);
  // A text with control characters stays on its line and cannot steer the terminal.
  messenger.ErrMessage(52.0, std::string("Bad\0 name", 9), "Tarvik\x1b[2J", "Tür\n", false);
  // The number prints without a fraction and a true last argument appends " first". Bytes 0x00,
  // 0x1b and 0x0a become visible \x escapes, while the ü passes unchanged.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[error 53] File not found (XQB_Tarvik) ###U:### ###B:false### ###F:0###"
            "Tarvik.InitLet first\n"
            "[error 10061] Connection refused (HotmeltSim) x\n"
            "[error 52] Bad\\x00 name (Tarvik\\x1b[2J) Tür\\x0a\n");
}

}  // namespace
}  // namespace tarvik
