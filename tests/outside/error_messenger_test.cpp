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
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[error 53] File not found (XQB_Tarvik) ###U:### ###B:false### ###F:0###"
            "Tarvik.InitLet first\n"
            "[error 10061] Connection refused (HotmeltSim) x\n");
}

}  // namespace
}  // namespace tarvik
