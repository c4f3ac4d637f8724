#include "diagnostics/error_scope.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvik {
namespace {

// Keeps every report as "number description @source name".
class Recorder : public ErrorMessenger {
 public:
  void ErrMessage(double number, const std::string& description, const std::string& source,
                  std::string reportText, bool) override {
    if (refuse) throw RuntimeError(err::kInternalError);
    const std::string name = reportText.substr(reportText.rfind("###") + 3);
    reports.push_back(std::to_string(static_cast<int>(number)) + " " + description + " @" + source +
                      " " + name);
  }
  std::vector<std::string> reports;
  bool refuse = false;
};

class ErrorScopeTest : public ::testing::Test {
 protected:
  ErrorScopeTest() {
    module.setMessengerFactory([this] { return recorder; });
  }
  Module module;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(ErrorScopeTest, EveryFailingStepIsReportedAndTheNextStepRuns) {
  ErrorScope on_error(module, "Tarvik.InitLet");
  std::vector<int> ran;
  on_error.step([&] { ran.push_back(1); });
  on_error.step([&] { throw RuntimeError(err::kFileNotFound, "File not found", "XQB_Tarvik"); });
  on_error.step([&] { ran.push_back(3); });
  on_error.step([&] { throw RuntimeError(91, "Object variable not set", "Other"); });
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  EXPECT_EQ(recorder->reports,
            (std::vector<std::string>{"53 File not found @XQB_Tarvik Tarvik.InitLet",
                                      "91 Object variable not set @Other Tarvik.InitLet"}));
}

TEST_F(ErrorScopeTest, AFailingConditionEntersItsBlock) {
  ErrorScope on_error(module, "Tarvik.Timer500_Timer");
  EXPECT_TRUE(on_error.test([] { return true; }));
  EXPECT_FALSE(on_error.test([] { return false; }));
  EXPECT_TRUE(on_error.test([]() -> bool { throw RuntimeError(err::kTypeMismatch); }));
  EXPECT_EQ(recorder->reports.size(), 1u);
}

TEST_F(ErrorScopeTest, SkippingPassesFailuresOverWithoutAReport) {
  ErrorScope on_error(module, "Tarvik.LebensZeichen");
  on_error.step([] { throw RuntimeError(err::kObjectNotSet); });
  on_error.skipping();
  EXPECT_TRUE(on_error.isSkipping());
  bool after = false;
  on_error.step([] { throw RuntimeError(err::kFileNotFound); });
  EXPECT_TRUE(on_error.test([]() -> bool { throw RuntimeError(err::kTypeMismatch); }));
  on_error.step([&] { after = true; });
  EXPECT_TRUE(after);
  EXPECT_EQ(recorder->reports.size(), 1u);
}

TEST_F(ErrorScopeTest, AReporterThatFailsIsAbsorbed) {
  recorder->refuse = true;
  ErrorScope on_error(module, "Tarvik.InitLet");
  bool after = false;
  on_error.step([] { throw RuntimeError(err::kFileNotFound); });
  on_error.step([&] { after = true; });
  EXPECT_TRUE(after);
  EXPECT_EQ(module.reporter().FehlerAnzahl, 0);

  module.setMessengerFactory([]() -> std::shared_ptr<ErrorMessenger> { throw 42; });
  on_error.step([] { throw RuntimeError(err::kFileNotFound); });
  EXPECT_EQ(module.reporter().FehlerAnzahl, 0);
}

TEST_F(ErrorScopeTest, OtherExceptionsBecomeRuntimeErrors) {
  ErrorScope on_error(module, "Tarvik.CheckVar");
  on_error.step([] { throw std::bad_alloc(); });
  on_error.step([] { throw std::out_of_range("index 20"); });
  on_error.step([] { throw 42; });
  ASSERT_EQ(recorder->reports.size(), 3u);
  EXPECT_EQ(recorder->reports[0].substr(0, 2), "7 ");
  EXPECT_EQ(recorder->reports[1], "51 index 20 @XQB_Tarvik Tarvik.CheckVar");
  EXPECT_EQ(recorder->reports[2].substr(0, 3), "51 ");
}

}  // namespace
}  // namespace tarvik
