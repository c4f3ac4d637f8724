/*
 * Drives FehlerMelden against mock messengers and checks what is handed over, how often a
 * messenger is made and how the count moves. The first report makes a messenger through the
 * module's factory, and later ones reuse it from the module's reporter state. A hand-over that
 * throws leaves the count alone and the messenger is made anew next time. A test therefore has to
 * queue a messenger before the report that will ask for one.
 */
#include "diagnostics/reporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "tarvik/runtime_error.h"

namespace tarvik {
namespace {

using ::testing::_;
using ::testing::Eq;
using ::testing::InSequence;
using ::testing::Throw;

class MockMessenger : public ErrorMessenger {
 public:
  MOCK_METHOD(void, ErrMessage,
              (double number, const std::string& description, const std::string& source,
               std::string reportText, bool first),
              (override));
};

// A fresh library load whose factory hands out the messengers queued in `next`.
class ReporterTest : public ::testing::Test {
 protected:
  ReporterTest() {
    module_.SetMessengerFactory([this]() -> std::shared_ptr<ErrorMessenger> {
      // Counted before the failure below, so a creation that throws counts as an attempt too.
      ++made_;
      if (failCreation_) throw RuntimeError(err::kCantCreateObject);
      // Needs a queued messenger: front() of an empty vector is undefined.
      auto m = next_.front();
      next_.erase(next_.begin());
      return m;
    });
  }
  std::shared_ptr<MockMessenger> Queue() {
    auto m = std::make_shared<MockMessenger>();
    next_.push_back(m);
    return m;
  }
  void Report(const std::string& name, double number = 53) {
    FehlerMelden(module_, number, "File not found", "XQB_Tarvik", name);
  }

  Module module_;
  std::vector<std::shared_ptr<MockMessenger>> next_;
  int made_ = 0;
  bool failCreation_ = false;
};

TEST_F(ReporterTest, OnlyTheFirstReportOfTheLibraryCarriesTheFlag) {
  auto messenger = Queue();
  {
    // Ties the two calls to this order, the flagged one first.
    InSequence order;
    EXPECT_CALL(*messenger, ErrMessage(53.0, "File not found", "XQB_Tarvik",
                                       "###U:### ###B:false### ###F:0###Tarvik.InitLet", true));
    EXPECT_CALL(
        *messenger,
        ErrMessage(_, _, _, "###U:### ###B:false### ###F:0###Tarvik.Timer500_Timer", false));
  }
  // Two controls on one module are simply two callers of the same reporter.
  Report("Tarvik.InitLet");
  Report("Tarvik.Timer500_Timer");
  EXPECT_EQ(made_, 1);
  EXPECT_EQ(module_.Reporter().FehlerAnzahl, 2);
  EXPECT_EQ(module_.Reporter().messenger, messenger);
}

TEST(ReportText, CarriesTheContextFields) {
  ReporterState state;
  // The three values differ from those of a fresh state, which the test above shows as an empty
  // text, false and 0.
  state.ZusatzText = "ctx";
  state.ZusatzFlag = true;
  state.ZusatzNummer = -12;
  EXPECT_EQ(ReportText(state, "Tarvik.CheckVar"),
            "###U:ctx### ###B:true### ###F:-12###Tarvik.CheckVar");
}

TEST_F(ReporterTest, AFailedHandOverLeavesTheCountAndTheNextReportIsFirstAgain) {
  failCreation_ = true;
  EXPECT_THROW(Report("Tarvik.InitLet"), RuntimeError);
  EXPECT_EQ(module_.Reporter().FehlerAnzahl, 0);

  failCreation_ = false;
  auto refusing = Queue();
  // The flag is still true here, since the failed creation before it counted as no report.
  EXPECT_CALL(*refusing, ErrMessage(_, _, _, _, true)).WillOnce(Throw(std::runtime_error("busy")));
  EXPECT_THROW(Report("Tarvik.InitLet"), std::runtime_error);
  EXPECT_EQ(module_.Reporter().FehlerAnzahl, 0);

  auto accepting = Queue();
  EXPECT_CALL(*accepting, ErrMessage(_, _, _, _, true));
  Report("Tarvik.InitLet");
  // One creation that threw, one messenger that refused and one that accepted.
  EXPECT_EQ(made_, 3);
  EXPECT_EQ(module_.Reporter().messenger, accepting);
  EXPECT_EQ(module_.Reporter().FehlerAnzahl, 1);
}

TEST_F(ReporterTest, TheCountStopsAt32767AndReportsGoOn) {
  auto messenger = Queue();
  EXPECT_CALL(*messenger, ErrMessage(_, _, _, _, true));
  EXPECT_CALL(*messenger, ErrMessage(_, _, _, _, false)).Times(2);
  Report("Tarvik.InitLet");
  // Sets the count just below the largest signed 16-bit value: the next report brings it to 32767,
  // and the one after leaves it there but still reaches the messenger.
  module_.Reporter().FehlerAnzahl = 32766;
  Report("Tarvik.InitLet");
  EXPECT_EQ(module_.Reporter().FehlerAnzahl, 32767);
  Report("Tarvik.InitLet");
  EXPECT_EQ(module_.Reporter().FehlerAnzahl, 32767);
  EXPECT_EQ(made_, 1);
}

}  // namespace
}  // namespace tarvik
